/*
 * Tests how DeviceProfile reads and writes its JSON form. Reading maps instrument codes to
 * numbered rows: BD to 0, SN and CL to 1, D1 to 2, D2 to 3 and OH to 5. Each row gets its notes
 * with labels and a default index, and a channel resolved from the row or a global value.
 * Out-of-range notes and indexes are kept, and checked accessors refuse them. Writing emits keys
 * in a fixed order, turns rows back into codes and clamps channels, and reading the written form
 * again gives an equal profile.
 */
#include "model/DeviceProfile.h"

#include <gtest/gtest.h>

namespace
{
DeviceProfile read (const char* jsonText)
{
    const auto json = juce::JSON::parse (jsonText);
    // A void result means the text did not parse, so a broken test string is reported here before
    // the profile is checked.
    EXPECT_FALSE (json.isVoid()) << jsonText;
    return DeviceProfile::fromJson (json);
}

// Returns property names in the object's stored order, which is how the tests check the order in
// which keys are written.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* dynamicObject = object.getDynamicObject())
        for (const auto& property : dynamicObject->getProperties())
            keys.add (property.name.toString());

    return keys;
}

NoteOption option (int note, const char* label, bool isDefault) { return { note, label, isDefault }; }
} // namespace

TEST (DeviceProfileJson, ReadsTextsAndRowsAndStaysBuiltIn)
{
    const auto profile = read (R"({ "id": "kit", "name": "My Kit", "vendor": "Me", "description": "Test",
        "instruments": { "BD": { "notes": [36, 35], "labels": ["Kick", "Kick 2"], "default_index": 1, "channel": 10 } } })");

    EXPECT_EQ (profile.id, "kit");
    EXPECT_EQ (profile.name, "My Kit");
    EXPECT_EQ (profile.vendor, "Me");
    EXPECT_EQ (profile.description, "Test");
    // A profile read from JSON is always marked builtIn.
    EXPECT_TRUE (profile.builtIn);
    ASSERT_EQ (profile.instruments.size(), 1u);

    const auto& kick = profile.instruments.at (0);
    // default_index 1 marks only the second option as default.
    EXPECT_EQ (kick.notes, (std::vector<NoteOption> { option (36, "Kick", false), option (35, "Kick 2", true) }));
    EXPECT_EQ (kick.defaultIndex, 1);
    EXPECT_EQ (kick.channel, 10);
}

TEST (DeviceProfileJson, ChannelsComeFromTheRowOrTheGlobalChannel)
{
    // A row channel from 1 to 16 wins, while a row channel below 1 or absent falls back to the
    // global one. An absent global channel or one below 1 gives 1. Anything above 16, including
    // 1e300, becomes 16. A channel given as the string "12" reads as 12.
    const struct
    {
        const char* globalChannel; // JSON text of "global_channel", nullptr when absent
        const char* channel; // JSON text of the row's "channel", nullptr when absent
        int expected;
    } cases[] = {
        { nullptr, nullptr, 1 }, { "10", nullptr, 10 },    { "0", nullptr, 1 },   { "40", nullptr, 16 },
        { "10", "0", 10 },       { "10", "-3", 10 },       { nullptr, "99", 16 }, { nullptr, "7", 7 },
        { "5", "\"12\"", 12 },   { "1e300", nullptr, 16 },
    };

    for (const auto& c : cases)
    {
        juce::String text = "{ ";

        if (c.globalChannel != nullptr)
            text << "\"global_channel\": " << c.globalChannel << ", ";

        text << "\"instruments\": { \"SN\": { \"notes\": [38]";

        if (c.channel != nullptr)
            text << ", \"channel\": " << c.channel;

        text << " } } }";
        // Every case builds row SN, which is stored as row 1.
        const auto profile = read (text.toRawUTF8());
        ASSERT_EQ (profile.instruments.count (1), 1u) << text;
        EXPECT_EQ (profile.instruments.at (1).channel, c.expected) << text;
    }
}

TEST (DeviceProfileJson, LabelsFallBackToNoteNames)
{
    const auto profile = read (R"({ "instruments": {
        "BD": { "notes": [36, 38], "labels": ["Kick"] },
        "SN": { "notes": [38], "labels": ["Snare", "ignored", "ignored too"] },
        "D1": { "notes": [42, 60], "labels": "not an array" },
        "D2": { "notes": [200, -1] } } })");

    const auto labels = [&] (int row)
    {
        std::vector<std::string> result;

        for (const auto& o : profile.instruments.at (row).notes)
            result.push_back (o.label);

        return result;
    };

    // BD has one label for two notes, so the second note falls back to 38's name, D1. SN's extra
    // labels are dropped, a non-array labels value gives note names throughout, and notes outside
    // 0-127 get empty labels.
    EXPECT_EQ (labels (0), (std::vector<std::string> { "Kick", "D1" }));
    EXPECT_EQ (labels (1), (std::vector<std::string> { "Snare" }));
    EXPECT_EQ (labels (2), (std::vector<std::string> { "F#1", "C3" }));
    EXPECT_EQ (labels (3), (std::vector<std::string> { "", "" })) << "notes outside 0-127 have no name";
}

TEST (DeviceProfileJson, NoteNamesUseSharpsAndMiddleCAsC3)
{
    // The octave is the note divided by 12, minus 2, so 36 is C1, 60 is C3 and 0 is C-2. 42 is six
    // above C in octave 1, hence F#1.
    const std::pair<int, const char*> cases[] = { { 36, "C1" },  { 42, "F#1" }, { 60, "C3" }, { 0, "C-2" },
                                                  { 127, "G8" }, { 61, "C#3" }, { -1, "" },   { 128, "" } };

    for (const auto& [note, name] : cases)
        EXPECT_EQ (DeviceProfile::noteName (note), juce::String (name)) << note;
}

TEST (DeviceProfileJson, KeepsOutOfRangeValuesButCheckedAccessorsRefuseThem)
{
    const auto profile = read (
        R"({ "instruments": { "BD": { "notes": [36, 300, -5], "labels": ["a", "b", "c"], "default_index": 5 } } })");
    const auto& mapping = profile.instruments.at (0);

    // The out-of-range note and default index are kept as read, not clamped.
    EXPECT_EQ (mapping.notes[1].note, 300);
    EXPECT_EQ (mapping.defaultIndex, 5);

    for (const auto& o : mapping.notes)
        EXPECT_FALSE (o.isDefault) << "a default index outside the list marks no option";

    EXPECT_EQ (mapping.findDefaultOption(), nullptr);
    EXPECT_EQ (mapping.findOption (-1), nullptr);
    // getPlayableNote returns the note for a valid index when it lies in 0-127. It returns -1 for
    // a note outside that range or for an index past the list, as with 3.
    EXPECT_EQ (mapping.getPlayableNote (0), 36);
    EXPECT_EQ (mapping.getPlayableNote (1), -1);
    EXPECT_EQ (mapping.getPlayableNote (2), -1);
    EXPECT_EQ (mapping.getPlayableNote (3), -1);
    EXPECT_FALSE (mapping.notes[1].hasMidiNote());

    InstrumentMapping badChannel;
    badChannel.channel = 17;
    // An out-of-range channel reads back as 1 here, although reading JSON turns a row channel of
    // 99 into 16.
    EXPECT_EQ (badChannel.getPlayableChannel(), 1);
    badChannel.channel = 16;
    EXPECT_EQ (badChannel.getPlayableChannel(), 16);

    const auto written = profile.toJson()["instruments"]["BD"];
    // Writing gives back the raw values, so a read followed by a write loses nothing out of range.
    EXPECT_EQ (juce::JSON::toString (written["notes"], true), "[36, 300, -5]");
    EXPECT_EQ ((int) written["default_index"], 5);
}

TEST (DeviceProfileJson, LaterAliasReplacesTheRowAndIsWrittenUnderTheRowCode)
{
    const auto profile = read (R"({ "instruments": {
        "SN": { "notes": [38], "labels": ["Snare"] },
        "CL": { "notes": [39], "labels": ["Clap"] },
        "bd": { "notes": [1] }, " BD": { "notes": [2] }, "XX": { "notes": [3] } } })");

    // Only exact upper-case codes are recognised, so "bd", " BD" with its leading space and "XX"
    // are dropped. CL comes after SN and replaces row 1 entirely; with no default_index, its only
    // option is the default.
    ASSERT_EQ (profile.instruments.size(), 1u) << "unknown and lower-case codes are skipped";
    EXPECT_EQ (profile.instruments.at (1).notes, (std::vector<NoteOption> { option (39, "Clap", true) }));
    // The replaced row is written under SN, the row's code, not under CL.
    EXPECT_EQ (keysOf (profile.toJson()["instruments"]), juce::StringArray ("SN"));
}

TEST (DeviceProfileJson, ARowThatIsNoObjectHasNoOptions)
{
    // A row value that is a number rather than an object still creates row 5, with no options,
    // default index 0 and the global channel 4.
    const auto profile = read (R"({ "global_channel": 4, "instruments": { "OH": 5 } })");
    const auto& mapping = profile.instruments.at (5);

    EXPECT_TRUE (mapping.notes.empty());
    EXPECT_EQ (mapping.defaultIndex, 0);
    EXPECT_EQ (mapping.channel, 4);
    EXPECT_EQ (juce::JSON::toString (profile.toJson()["instruments"], true),
               R"({"OH": {"notes": [], "labels": [], "default_index": 0, "channel": 4}})");
}

TEST (DeviceProfileJson, ValuesThatAreNotProfilesGiveAnEmptyProfile)
{
    // Arrays, strings and void each yield an empty profile that is still marked builtIn.
    for (const auto& value : { juce::JSON::parse ("[1, 2]"), juce::var ("text"), juce::var() })
    {
        const auto profile = DeviceProfile::fromJson (value);
        EXPECT_TRUE (profile.id.isEmpty());
        EXPECT_TRUE (profile.name.isEmpty());
        EXPECT_TRUE (profile.instruments.empty());
        EXPECT_TRUE (profile.builtIn);
    }

    // An object's text form would be a memory address; it reads as empty text.
    EXPECT_TRUE (read (R"({ "id": { "nested": 1 }, "name": 12 })").id.isEmpty());
    // A number is read as its text, so a name of 12 gives "12".
    EXPECT_EQ (read (R"({ "name": 12 })").name, "12");
}

TEST (DeviceProfileJson, WritesKeysInTheirFixedOrder)
{
    DeviceProfile profile;
    profile.id = "kit";
    profile.name = "Kit";
    // The initializers are notes, default index and channel: row 5 gets channel 20, row 0 channel
    // 0, and row 9 has no code.
    profile.instruments[5] = { { option (46, "Open", true) }, 0, 20 };
    profile.instruments[0] = { { option (36, "Kick", true) }, 0, 0 };
    profile.instruments[9] = { { option (1, "Nowhere", true) }, 0, 1 };

    const auto json = profile.toJson();
    EXPECT_EQ (keysOf (json), juce::StringArray ({ "id", "name", "vendor", "description", "instruments" }));
    // Row 9 is dropped, row 0's channel 0 is written as 1, and row 5's channel 20 as 16.
    EXPECT_EQ (keysOf (json["instruments"]), juce::StringArray ({ "BD", "OH" })) << "rows outside 0-5 are not written";
    EXPECT_EQ (keysOf (json["instruments"]["BD"]),
               juce::StringArray ({ "notes", "labels", "default_index", "channel" }));
    EXPECT_EQ ((int) json["instruments"]["BD"]["channel"], 1);
    EXPECT_EQ ((int) json["instruments"]["OH"]["channel"], 16);
}

TEST (DeviceProfileJson, TextFormIsJuceMultiLineJson)
{
    DeviceProfile profile;
    profile.id = "kit";
    profile.name = "Kit";
    profile.instruments[0] = { { option (36, "Kick", true) }, 0, 1 };

    // The expected text uses CRLF line ends, two spaces of indentation per level and no final line
    // break, with each array element on its own line.
    EXPECT_EQ (profile.toJsonText(),
               "{\r\n  \"id\": \"kit\",\r\n  \"name\": \"Kit\",\r\n  \"vendor\": \"\",\r\n  \"description\": \"\",\r\n"
               "  \"instruments\": {\r\n    \"BD\": {\r\n      \"notes\": [\r\n        36\r\n      ],\r\n"
               "      \"labels\": [\r\n        \"Kick\"\r\n      ],\r\n      \"default_index\": 0,\r\n"
               "      \"channel\": 1\r\n    }\r\n  }\r\n}");
}

TEST (DeviceProfileJson, ReadingWhatWasWrittenGivesTheSameProfile)
{
    auto profile = read (R"({ "id": "round", "name": "Round Trip", "vendor": "V", "description": "D \u00e9",
        "instruments": { "BD": { "notes": [36, 35], "labels": ["A", "B"], "default_index": 1, "channel": 3 },
                         "OH": { "notes": [46], "labels": ["Open"], "default_index": 7 } } })");
    // builtIn is cleared so the check below shows that fromJson sets it again rather than carrying
    // it through the JSON.
    profile.builtIn = false;

    auto again = DeviceProfile::fromJson (profile.toJson());
    EXPECT_TRUE (again.builtIn);
    again.builtIn = false;
    // The OH row's default_index 7, outside its one-option list, also survives the round trip.
    EXPECT_EQ (again, profile);
    EXPECT_EQ (again.toJsonText(), profile.toJsonText());
}
