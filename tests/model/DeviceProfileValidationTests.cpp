/*
 * Checks that DeviceProfile::validateJson reports each fault of a profile as a path and a message,
 * in a fixed order, and that fromValidatedJson builds a user profile from a checked object. Each
 * table case starts from a fresh parse of one valid six-instrument profile and applies one
 * Mutation to it in place. It then compares the whole list of findings with the expected list, so
 * a case also proves that no other finding appears. The helpers reach the parsed object through
 * DynamicObject references, so a mutation edits the object held by the var it is given.
 */
#include "model/DeviceProfile.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Baseline profile with exactly the six instrument codes, one note and one label each, default
// index 0 and channel 1. Every case expects only the findings its own mutation causes, so this
// text must stay valid; the "valid" case checks that.
const char* const validProfileText = R"({
    "name": "Kit", "vendor": "", "description": "",
    "instruments": {
        "BD": { "notes": [36], "labels": ["Kick"], "default_index": 0, "channel": 1 },
        "SN": { "notes": [38], "labels": ["Snare"], "default_index": 0, "channel": 1 },
        "D1": { "notes": [43], "labels": ["Tom"], "default_index": 0, "channel": 1 },
        "D2": { "notes": [37], "labels": ["Rim"], "default_index": 0, "channel": 1 },
        "CH": { "notes": [42], "labels": ["Closed"], "default_index": 0, "channel": 1 },
        "OH": { "notes": [46], "labels": ["Open"], "default_index": 0, "channel": 1 } } })";

// Parses anew on each call, so a mutation made in one case never reaches the next.
juce::var makeValidProfile() { return juce::JSON::parse (validProfileText); }

// Dereferences the object pointer directly: call it only on a var that holds an object, as the
// valid profile and its rows do.
juce::DynamicObject& objectOf (const juce::var& value) { return *value.getDynamicObject(); }

juce::DynamicObject& instrumentsOf (const juce::var& profile) { return objectOf (profile["instruments"]); }

// Looks the row up again on every call, so it sees a row that an earlier step replaced.
juce::DynamicObject& rowOf (const juce::var& profile, const char* code)
{
    return objectOf (profile["instruments"][code]);
}

using Mutation = std::function<void (juce::var&)>;

// Captures the key pointer and the value by copy, so the returned mutation can run long after this
// call; the keys passed here are string literals, which stay alive.
Mutation setTop (const char* key, juce::var value)
{
    return [=] (juce::var& p) { objectOf (p).setProperty (key, value); };
}

Mutation removeTop (const char* key)
{
    return [=] (juce::var& p) { objectOf (p).removeProperty (key); };
}

// Parses jsonValue as JSON text, so "1" gives a number and "\"1\"" a string, letting a case give a
// row field any JSON type.
Mutation setInRow (const char* code, const char* key, const char* jsonValue)
{
    // Removed first: setProperty keeps an old value that compares equal, and [36] equals [36.0].
    return [=] (juce::var& p)
    {
        rowOf (p, code).removeProperty (key);
        rowOf (p, code).setProperty (key, juce::JSON::fromString (jsonValue));
    };
}

Mutation removeInRow (const char* code, const char* key)
{
    return [=] (juce::var& p) { rowOf (p, code).removeProperty (key); };
}

// The byte length is count times the unit's UTF-8 length: 257 repeats of "a" give 257 bytes, and
// 128 repeats of a two-byte unit give 256 bytes.
juce::String bytes (int count, const char* unit)
{
    return juce::String::repeatedString (juce::String::fromUTF8 (unit), count);
}

// Each field check reports one message whatever the fault, so empty, padded, too long, wrong-typed
// and missing names all expect this same text.
const juce::String nameMessage ("name must be a trimmed string from 1 to 256 bytes");
const juce::String notesMessage ("notes must contain exactly one MIDI note from 0 to 127");
const juce::String labelsMessage ("labels must contain exactly one non-empty string of at most 256 bytes");
} // namespace

// Each case lists every finding in order; an empty list means the mutated profile is valid.
TEST (DeviceProfileValidation, FindingsWithPathsAndMessages)
{
    using Errors = ProfileValidationErrors;

    const struct
    {
        const char* what;
        Mutation mutate;
        // Compared as a whole list, so an extra, missing or reordered finding fails the case.
        Errors expected;
    } cases[] = {
        { "valid", [] (juce::var&) {}, {} },
        { "an id", setTop ("id", "x"), { { "$", "Profile contains unsupported fields" } } },
        { "an id and a global channel",
          [] (juce::var& p)
          {
              // Two unsupported top-level fields still give one finding at the root, not one per
              // field.
              objectOf (p).setProperty ("id", "x");
              objectOf (p).setProperty ("global_channel", 2);
          },
          { { "$", "Profile contains unsupported fields" } } },
        { "name with a trailing space", setTop ("name", "Kit "), { { "$.name", nameMessage } } },
        { "empty name", setTop ("name", ""), { { "$.name", nameMessage } } },
        { "name of spaces", setTop ("name", "   "), { { "$.name", nameMessage } } },
        { "name of 257 letters", setTop ("name", bytes (257, "a")), { { "$.name", nameMessage } } },
        { "name of 256 bytes", setTop ("name", bytes (128, "\xc3\xa9")), {} },
        { "name of 258 bytes", setTop ("name", bytes (129, "\xc3\xa9")), { { "$.name", nameMessage } } },
        { "name that is a number", setTop ("name", 5), { { "$.name", nameMessage } } },
        { "missing name", removeTop ("name"), { { "$.name", nameMessage } } },
        { "missing vendor", removeTop ("vendor"), { { "$.vendor", "vendor must be a string of at most 256 bytes" } } },
        { "vendor of 257 bytes",
          setTop ("vendor", bytes (257, "v")),
          { { "$.vendor", "vendor must be a string of at most 256 bytes" } } },
        { "description of 2048 bytes", setTop ("description", bytes (2048, "d")), {} },
        { "description of 2049 bytes",
          setTop ("description", bytes (2049, "d")),
          { { "$.description", "description must be a string of at most 2048 bytes" } } },
        { "description that is null",
          setTop ("description", juce::var()),
          { { "$.description", "description must be a string of at most 2048 bytes" } } },
        { "instruments that is an array",
          setTop ("instruments", juce::JSON::parse ("[1]")),
          { { "$.instruments", "instruments must be an object" } } },
        { "missing instruments", removeTop ("instruments"), { { "$.instruments", "instruments must be an object" } } },
        { "notes [36.0]", setInRow ("BD", "notes", "[36.0]"), { { "$.instruments.BD.notes", notesMessage } } },
        { "notes [128]", setInRow ("SN", "notes", "[128]"), { { "$.instruments.SN.notes", notesMessage } } },
        { "notes [-1]", setInRow ("D1", "notes", "[-1]"), { { "$.instruments.D1.notes", notesMessage } } },
        { "notes [36, 38]", setInRow ("D2", "notes", "[36, 38]"), { { "$.instruments.D2.notes", notesMessage } } },
        { "notes []", setInRow ("CH", "notes", "[]"), { { "$.instruments.CH.notes", notesMessage } } },
        { "notes [\"36\"]", setInRow ("OH", "notes", "[\"36\"]"), { { "$.instruments.OH.notes", notesMessage } } },
        { "notes 36", setInRow ("OH", "notes", "36"), { { "$.instruments.OH.notes", notesMessage } } },
        { "notes [0]", setInRow ("BD", "notes", "[0]"), {} },
        { "notes [127]", setInRow ("BD", "notes", "[127]"), {} },
        { "label of spaces", setInRow ("BD", "labels", "[\"   \"]"), { { "$.instruments.BD.labels", labelsMessage } } },
        { "label with spaces around it", setInRow ("BD", "labels", "[\" Kick \"]"), {} },
        { "label that is a number",
          setInRow ("SN", "labels", "[5]"),
          { { "$.instruments.SN.labels", labelsMessage } } },
        { "two labels", setInRow ("SN", "labels", "[\"a\", \"b\"]"), { { "$.instruments.SN.labels", labelsMessage } } },
        { "label of 257 bytes",
          [] (juce::var& p) { rowOf (p, "SN").setProperty ("labels", juce::Array<juce::var> { bytes (257, "l") }); },
          { { "$.instruments.SN.labels", labelsMessage } } },
        { "default_index 1",
          setInRow ("D1", "default_index", "1"),
          { { "$.instruments.D1.default_index", "default_index must be 0" } } },
        { "missing default_index",
          removeInRow ("D1", "default_index"),
          { { "$.instruments.D1.default_index", "default_index must be 0" } } },
        { "channel as a string",
          setInRow ("CH", "channel", "\"1\""),
          { { "$.instruments.CH.channel", "channel must be an integer from 1 to 16" } } },
        { "channel 0",
          setInRow ("CH", "channel", "0"),
          { { "$.instruments.CH.channel", "channel must be an integer from 1 to 16" } } },
        { "channel 17",
          setInRow ("CH", "channel", "17"),
          { { "$.instruments.CH.channel", "channel must be an integer from 1 to 16" } } },
        { "channel 16", setInRow ("CH", "channel", "16"), {} },
        { "missing channel",
          removeInRow ("OH", "channel"),
          { { "$.instruments.OH.channel", "channel must be an integer from 1 to 16" } } },
        { "a mapping with an extra key",
          setInRow ("SN", "global_channel", "1"),
          { { "$.instruments.SN", "instrument mapping contains unsupported fields" } } },
        { "a mapping that is a number",
          [] (juce::var& p) { instrumentsOf (p).setProperty ("D2", 4); },
          { { "$.instruments.D2", "instrument mapping must be an object" } } },
        { "the six codes and CL",
          [] (juce::var& p) { instrumentsOf (p).setProperty ("CL", p["instruments"]["SN"].clone()); },
          { { "$.instruments", "instruments must contain exactly BD, SN, D1, D2, CH, and OH" },
            { "$.instruments.CL", "unsupported instrument key" } } },
        { "five codes and bd",
          [] (juce::var& p)
          {
              // clone copies the row before BD is removed, so bd holds its own copy of the kick
              // mapping. The rename gives two findings because codes match case-sensitively: BD is
              // now missing and bd is unknown.
              const auto kick = p["instruments"]["BD"].clone();
              instrumentsOf (p).removeProperty ("BD");
              instrumentsOf (p).setProperty ("bd", kick);
          },
          { { "$.instruments.BD", "instrument mapping is required" },
            { "$.instruments.bd", "unsupported instrument key" } } },
        { "several faults, in the order of the checks",
          [] (juce::var& p)
          {
              // The expected order follows the checks: root fields, name, vendor, the instrument
              // set, each missing code, then row fields by row (D1 before OH), with notes before
              // channel inside a row. A missing SN row does not stop the checks of the other rows.
              objectOf (p).setProperty ("extra", true);
              objectOf (p).setProperty ("name", "");
              objectOf (p).removeProperty ("vendor");
              instrumentsOf (p).removeProperty ("SN");
              rowOf (p, "D1").setProperty ("notes", juce::var());
              rowOf (p, "D1").setProperty ("channel", 0);
              rowOf (p, "OH").setProperty ("labels", juce::var());
          },
          { { "$", "Profile contains unsupported fields" },
            { "$.name", nameMessage },
            { "$.vendor", "vendor must be a string of at most 256 bytes" },
            { "$.instruments", "instruments must contain exactly BD, SN, D1, D2, CH, and OH" },
            { "$.instruments.SN", "instrument mapping is required" },
            { "$.instruments.D1.notes", notesMessage },
            { "$.instruments.D1.channel", "channel must be an integer from 1 to 16" },
            { "$.instruments.OH.labels", labelsMessage } } },
    };

    // Each case mutates its own fresh profile, so the cases do not depend on their order.
    for (const auto& c : cases)
    {
        auto profile = makeValidProfile();
        c.mutate (profile);
        const auto found = DeviceProfile::validateJson (profile);
        // Streams the case name and the first finding, which locates a mismatch without printing
        // the whole list.
        EXPECT_EQ (found, c.expected) << c.what << ": first finding "
                                      << (found.empty() ? juce::String ("none")
                                                        : found[0].path + " " + found[0].message);
    }
}

// Any non-object input stops validation at the root with a single finding. validationResultToJson
// gives valid false and the error list for findings, and valid true with an empty list for none.
TEST (DeviceProfileValidation, ValuesThatAreNotObjectsGiveOneFinding)
{
    // Covers an array, a string, a void var and a number.
    for (const auto& value : { juce::JSON::parse ("[{}]"), juce::var ("profile"), juce::var(), juce::var (3) })
    {
        const auto found = DeviceProfile::validateJson (value);
        ASSERT_EQ (found.size(), 1u);
        EXPECT_EQ (found[0], (ProfileValidationError { "$", "Profile must be a JSON object" }));
        EXPECT_EQ (juce::JSON::toString (DeviceProfile::validationResultToJson (found), true),
                   R"({"valid": false, "errors": [{"path": "$", "message": "Profile must be a JSON object"}]})");
    }

    EXPECT_EQ (juce::JSON::toString (DeviceProfile::validationResultToJson ({}), true),
               R"({"valid": true, "errors": []})");
}

// addValidationError appends, so findings keep the order of the calls.
TEST (DeviceProfileValidation, AddValidationErrorAppendsInOrder)
{
    ProfileValidationErrors errors;
    addValidationError (errors, "$", "first");
    addValidationError (errors, "$.name", "second");
    EXPECT_EQ (errors, (ProfileValidationErrors { { "$", "first" }, { "$.name", "second" } }));
}

// The id is passed apart from the object and must not be written into it: the JSON text before and
// after must match, and no id property may appear.
TEST (DeviceProfileFromValidatedJson, BuildsAUserProfileWithoutChangingTheObject)
{
    const auto object = makeValidProfile();
    // A padded label and a channel other than 1 show that row values are copied as given, with no
    // trimming and no default channel.
    rowOf (object, "BD").setProperty ("labels", juce::Array<juce::var> { " Kick " });
    rowOf (object, "OH").setProperty ("channel", 9);
    const auto before = juce::JSON::toString (object);

    const auto profile = DeviceProfile::fromValidatedJson ("user_1", object);

    EXPECT_EQ (juce::JSON::toString (object), before);
    EXPECT_FALSE (object.hasProperty ("id"));
    EXPECT_EQ (profile.id, "user_1");
    EXPECT_EQ (profile.name, "Kit");
    EXPECT_FALSE (profile.builtIn);
    ASSERT_EQ (profile.instruments.size(), 6u);
    // The single note of a row becomes one NoteOption carrying the row's label and marked as the
    // default.
    EXPECT_EQ (profile.instruments.at (0).notes, (std::vector<NoteOption> { { 36, " Kick ", true } }));
    // Row 5 holds OH, so this channel is the 9 set on OH above.
    EXPECT_EQ (profile.instruments.at (5).channel, 9);

    // Iterates rows with their mappings; every row must get default index 0, the only value
    // validation accepts.
    for (const auto& [row, mapping] : profile.instruments)
        EXPECT_EQ (mapping.defaultIndex, 0) << row;
}
