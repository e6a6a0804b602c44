/*
 * Converts device profiles between the DeviceProfile record and JSON, and checks profile objects
 * that arrive from outside. fromJson reads leniently through readMapping, one row at a time, and
 * fills defaults in place of bad values; toJson writes through mappingToJson. toJsonText renders
 * toJson, and computeRevision, routingSignature and toDescriptorJson all build on that text, so
 * any change to the written keys or values changes every revision. validateJson is a separate
 * strict check that builds no profile; fromValidatedJson is meant to run on an object that
 * validateJson accepted.
 */
#include "model/DeviceProfile.h"

#include "model/InstrumentTables.h"
#include "model/JsonHelpers.h"
#include "model/JsonTextWriter.h"
#include "model/Sha256.h"
#include "model/WhiteSpace.h"

namespace
{
// Keys shared by the reader and the writer; global_channel is only read, since the writer stores
// each row's channel itself.
const juce::Identifier idKey ("id");
const juce::Identifier nameKey ("name");
const juce::Identifier vendorKey ("vendor");
const juce::Identifier descriptionKey ("description");
const juce::Identifier globalChannelKey ("global_channel");
const juce::Identifier instrumentsKey ("instruments");
const juce::Identifier notesKey ("notes");
const juce::Identifier labelsKey ("labels");
const juce::Identifier defaultIndexKey ("default_index");
const juce::Identifier channelKey ("channel");

/** The text form of a property. An object's text form would be its memory address, which differs from run
    to run, so objects read as empty text instead.
*/
juce::String textOf (const juce::var& value)
{
    if (Pimbra::isJsonObject (value))
        return {};

    return value.toString();
}

// Both ends are inclusive: 0 gives 1, 17 gives 16, 9 stays 9.
int clampChannel (int channel) { return juce::jlimit (1, 16, channel); }

// Decodes the stored UTF-8 bytes by their explicit size, so a label holding a zero byte is not cut
// short.
juce::var toVar (const std::string& utf8) { return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()); }

InstrumentMapping readMapping (const juce::var& value, int globalChannel)
{
    // A value that is not an object finds nothing below: getMember gives void for it.
    const auto notes = Pimbra::getMember (value, notesKey);
    const auto labels = Pimbra::getMember (value, labelsKey);
    const auto* noteList = notes.getArray();
    const auto* labelList = labels.getArray();

    InstrumentMapping mapping;
    // Kept without a range check: a default_index outside the note list marks no option as
    // default.
    mapping.defaultIndex = Pimbra::varToIntSaturated (Pimbra::getMember (value, defaultIndexKey));

    const auto channelValue = Pimbra::getMember (value, channelKey);
    const auto channel = channelValue.isVoid() ? globalChannel : Pimbra::varToIntSaturated (channelValue);
    // With a global channel of 10: an absent channel gives 10, 0 or -3 gives 10, 40 gives 16, and
    // 3 stays 3.
    mapping.channel = channel < 1 ? globalChannel : juce::jmin (16, channel);

    if (noteList != nullptr)
    {
        for (int i = 0; i < noteList->size(); ++i)
        {
            NoteOption option;
            option.note = Pimbra::varToIntSaturated (noteList->getReference (i));
            // Labels pair with notes by index, and missing ones fall back to the note name. For
            // example, notes [36, 38] with labels ["Kick"] give the second option the label "D1"
            // (38 % 12 is 2, so "D"; 38 / 12 - 2 is 1).
            const auto label = labelList != nullptr && labelList->size() > i ? textOf (labelList->getReference (i))
                                                                             : DeviceProfile::noteName (option.note);
            option.label = label.toStdString();
            // At most one option is flagged, and only when defaultIndex names one of its indexes.
            option.isDefault = i == mapping.defaultIndex;
            mapping.notes.push_back (std::move (option));
        }
    }

    return mapping;
}

juce::var mappingToJson (const InstrumentMapping& mapping)
{
    // The two arrays stay the same length, one entry per option. A label equal to its note name is
    // still written, so reading it back keeps it explicit.
    juce::Array<juce::var> notes, labels;

    for (const auto& option : mapping.notes)
    {
        notes.add (option.note);
        labels.add (toVar (option.label));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty (notesKey, notes);
    object->setProperty (labelsKey, labels);
    // isDefault flags are not written; reading the object back derives them again from this index.
    object->setProperty (defaultIndexKey, mapping.defaultIndex);
    object->setProperty (channelKey, clampChannel (mapping.channel));
    return juce::var (object);
}
} // namespace

DeviceProfile DeviceProfile::fromJson (const juce::var& json)
{
    DeviceProfile profile;
    profile.id = textOf (Pimbra::getMember (json, idKey));
    profile.name = textOf (Pimbra::getMember (json, nameKey));
    profile.vendor = textOf (Pimbra::getMember (json, vendorKey));
    profile.description = textOf (Pimbra::getMember (json, descriptionKey));

    const auto globalChannelValue = Pimbra::getMember (json, globalChannelKey);
    // An absent global channel gives 1. A present one is forced into 1..16, so 0 gives 1 and 99
    // gives 16. Rows without a channel of their own take it.
    const auto globalChannel =
        globalChannelValue.isVoid() ? 1 : clampChannel (Pimbra::varToIntSaturated (globalChannelValue));

    // When instruments is not an object, the profile has no rows.
    if (auto* instruments = Pimbra::getMember (json, instrumentsKey).getDynamicObject())
    {
        for (const auto& property : instruments->getProperties())
        {
            // The lookup is by the exact code text, so a key in another letter case is skipped
            // like any unknown code.
            const auto code = Pimbra::instrumentCodeToIndex.find (property.name.toString().toStdString());

            if (code == Pimbra::instrumentCodeToIndex.end())
                continue;

            // A later alias or repeat of the same row replaces the earlier mapping whole.
            profile.instruments[code->second] = readMapping (property.value, globalChannel);
        }
    }

    return profile;
}

juce::var DeviceProfile::toJson() const
{
    auto* instrumentsObject = new juce::DynamicObject();

    for (const auto& [row, mapping] : instruments)
    {
        const auto code = Pimbra::instrumentCode (row);

        // A row with no code in the table is dropped, and so is left out of the text, the revision
        // and the routing signature.
        if (! code.empty())
            instrumentsObject->setProperty (juce::Identifier (code.c_str()), mappingToJson (mapping));
    }

    // builtIn, fileName and fileContentHash are never written, so they never reach the text or the
    // revision.
    auto* object = new juce::DynamicObject();
    object->setProperty (idKey, id);
    object->setProperty (nameKey, name);
    object->setProperty (vendorKey, vendor);
    object->setProperty (descriptionKey, description);
    object->setProperty (instrumentsKey, juce::var (instrumentsObject));
    return juce::var (object);
}

juce::String DeviceProfile::toJsonText() const { return Pimbra::multiLineJsonText (toJson()); }

juce::String DeviceProfile::findBoundsProblem() const
{
    for (const auto& [row, mapping] : instruments)
    {
        // Rows are visited in ascending row order (std::map), so the message names the lowest row
        // over the limit, by its code when it has one, else by its number.
        if ((int) mapping.notes.size() > InstrumentMapping::maxNoteOptions)
        {
            const auto code = Pimbra::instrumentCode (row);
            return "row " + (code.empty() ? juce::String (row) : juce::String (code)) + " has "
                   + juce::String (mapping.notes.size()) + " note options; a profile row may hold at most "
                   + juce::String (InstrumentMapping::maxNoteOptions);
        }
    }

    return {};
}

const InstrumentMapping* DeviceProfile::findMapping (int row) const
{
    // The pointer stays valid until that row is erased from the map; adding other rows does not
    // move it.
    const auto found = instruments.find (row);
    return found != instruments.end() ? &found->second : nullptr;
}

InstrumentMapping* DeviceProfile::findMapping (int row)
{
    const auto found = instruments.find (row);
    return found != instruments.end() ? &found->second : nullptr;
}

juce::String DeviceProfile::noteName (int note)
{
    static const char* const pitchNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // Outside the MIDI range the name is empty, so readMapping gives such a note an empty label.
    if (note < 0 || note > 127)
        return {};

    // Octaves start at -2. Note 60 gives "C3", note 0 gives "C-2" and note 127 gives "G8" (127 %
    // 12 is 7; 127 / 12 - 2 is 8).
    return juce::String (pitchNames[note % 12]) + juce::String (note / 12 - 2);
}

juce::String DeviceProfile::routingSignature() const
{
    // toJson builds new objects on each call, so removing properties below leaves the profile
    // itself untouched.
    const auto json = toJson();
    const auto instrumentsJson = json.getProperty (instrumentsKey, {});

    if (auto* object = instrumentsJson.getDynamicObject())
        for (auto& property : object->getProperties())
            if (auto* mapping = property.value.getDynamicObject())
                mapping->removeProperty (channelKey);

    // Only the instruments object is rendered, so id, name, vendor and description never affect
    // the signature.
    return Pimbra::multiLineJsonText (instrumentsJson);
}

//==============================================================================
namespace
{
// This order sets the order of the missing-mapping findings.
const juce::StringArray rowCodes { "BD", "SN", "D1", "D2", "CH", "OH" };

/** A JSON number written without fraction or exponent. */
bool isInteger (const juce::var& value) { return value.isInt() || value.isInt64(); }

// Both bounds are inclusive. A number written with a fraction, such as 1.0, fails even when in
// range, because isInteger rejects it.
bool isIntegerInRange (const juce::var& value, juce::int64 lo, juce::int64 hi)
{
    if (! isInteger (value))
        return false;

    const auto number = static_cast<juce::int64> (value);
    return number >= lo && number <= hi;
}

bool isStringOfAtMost (const juce::var& value, size_t maxBytes)
{
    // The limit counts UTF-8 bytes, not characters: 100 characters of three bytes each make 300
    // bytes and fail a 256 limit.
    return value.isString() && value.toString().getNumBytesAsUTF8() <= maxBytes;
}

/** The only element of an array of exactly one, or nullptr. */
const juce::var* singleElementOf (const juce::var& value)
{
    const auto* array = value.getArray();
    return array != nullptr && array->size() == 1 ? &array->getReference (0) : nullptr;
}

void validateMapping (const juce::var& mapping, const juce::String& path, ProfileValidationErrors& errors)
{
    // A mapping that is not an object stops the checks for this row only; the other rows are still
    // tested.
    if (! Pimbra::isJsonObject (mapping))
    {
        addValidationError (errors, path, "instrument mapping must be an object");
        return;
    }

    if (! Pimbra::hasOnlyAllowedKeys (mapping, { "notes", "labels", "default_index", "channel" }))
        addValidationError (errors, path, "instrument mapping contains unsupported fields");

    // An array of zero notes or of two notes gives nullptr here, so it fails like a missing array.
    const auto* note = singleElementOf (Pimbra::getMember (mapping, "notes"));

    if (note == nullptr || ! isIntegerInRange (*note, 0, 127))
        addValidationError (errors, path + ".notes", "notes must contain exactly one MIDI note from 0 to 127");

    const auto* label = singleElementOf (Pimbra::getMember (mapping, "labels"));

    // A label of only white space fails. Unlike the name, a label may keep white space at its
    // ends.
    if (label == nullptr || ! isStringOfAtMost (*label, 256) || Pimbra::trimWhiteSpace (label->toString()).isEmpty())
        addValidationError (errors,
                            path + ".labels",
                            "labels must contain exactly one non-empty string of at most 256 bytes");

    // Each row holds exactly one note, so index 0 is the only one that can exist.
    if (! isIntegerInRange (Pimbra::getMember (mapping, "default_index"), 0, 0))
        addValidationError (errors, path + ".default_index", "default_index must be 0");

    if (! isIntegerInRange (Pimbra::getMember (mapping, "channel"), 1, 16))
        addValidationError (errors, path + ".channel", "channel must be an integer from 1 to 16");
}

void validateInstruments (const juce::var& instruments, ProfileValidationErrors& errors)
{
    auto* object = instruments.getDynamicObject();

    if (object == nullptr)
    {
        addValidationError (errors, "$.instruments", "instruments must be an object");
        return;
    }

    // The count is checked apart from the keys: an extra "XX" gives this finding and also the
    // unsupported-key finding below.
    if (object->getProperties().size() != rowCodes.size())
        addValidationError (errors, "$.instruments", "instruments must contain exactly BD, SN, D1, D2, CH, and OH");

    for (const auto& code : rowCodes)
    {
        const auto path = "$.instruments." + code;

        if (! object->hasProperty (code))
            addValidationError (errors, path, "instrument mapping is required");
        else
            validateMapping (object->getProperty (code), path, errors);
    }

    for (const auto& property : object->getProperties())
    {
        const auto key = property.name.toString();

        // The comparison is case-sensitive, so "bd" is flagged here, and BD is also reported as
        // missing.
        if (! rowCodes.contains (key, false))
            addValidationError (errors, "$.instruments." + key, "unsupported instrument key");
    }
}
} // namespace

ProfileValidationErrors DeviceProfile::validateJson (const juce::var& candidate)
{
    ProfileValidationErrors errors;

    if (! Pimbra::isJsonObject (candidate))
    {
        addValidationError (errors, "$", "Profile must be a JSON object");
        return errors;
    }

    // "id" is not an allowed key, so a candidate carrying one gets this finding; the id comes from
    // fromValidatedJson instead.
    if (! Pimbra::hasOnlyAllowedKeys (candidate, { "name", "vendor", "description", "instruments" }))
        addValidationError (errors, "$", "Profile contains unsupported fields");

    const auto nameValue = Pimbra::getMember (candidate, "name");
    const auto nameText = nameValue.toString();

    // "" and "   " fail as empty, and " Kit" fails as untrimmed. A value that is not a string
    // fails the first test.
    if (! isStringOfAtMost (nameValue, 256) || Pimbra::trimWhiteSpace (nameText).isEmpty()
        || nameText != Pimbra::trimWhiteSpace (nameText))
        addValidationError (errors, "$.name", "name must be a trimmed string from 1 to 256 bytes");

    // An empty vendor passes; a number does not.
    if (! isStringOfAtMost (Pimbra::getMember (candidate, "vendor"), 256))
        addValidationError (errors, "$.vendor", "vendor must be a string of at most 256 bytes");

    if (! isStringOfAtMost (Pimbra::getMember (candidate, "description"), 2048))
        addValidationError (errors, "$.description", "description must be a string of at most 2048 bytes");

    validateInstruments (Pimbra::getMember (candidate, "instruments"), errors);
    return errors;
}

juce::var DeviceProfile::validationResultToJson (const ProfileValidationErrors& errors)
{
    juce::Array<juce::var> errorList;

    for (const auto& error : errors)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("path", error.path);
        entry->setProperty ("message", error.message);
        errorList.add (juce::var (entry));
    }

    auto* result = new juce::DynamicObject();
    // "valid" is true exactly when no finding was recorded. The findings keep the order in which
    // they were added.
    result->setProperty ("valid", errors.empty());
    result->setProperty ("errors", errorList);
    return juce::var (result);
}

juce::String DeviceProfile::computeRevision() const
{
    const auto text = toJsonText();
    // The hash covers the UTF-8 bytes of the whole text, id included, so two profiles that differ
    // only in id have different revisions.
    return Pimbra::sha256Hex (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::var DeviceProfile::toDescriptorJson (const juce::String& activeId) const
{
    auto profileJson = toJson();

    // The id is removed only from this fresh copy; the revision above is still computed with the
    // id.
    if (auto* object = profileJson.getDynamicObject())
        object->removeProperty ("id");

    auto* descriptor = new juce::DynamicObject();
    descriptor->setProperty ("profileId", id);
    descriptor->setProperty ("revision", computeRevision());
    descriptor->setProperty ("isFactory", builtIn);
    descriptor->setProperty ("isActive", id == activeId);
    descriptor->setProperty ("profile", profileJson);
    return juce::var (descriptor);
}

DeviceProfile DeviceProfile::fromValidatedJson (const juce::String& newId, const juce::var& validatedObject)
{
    // The copy takes the id, so the reader sees it the same way it would in a file.
    auto copy = validatedObject.clone();

    if (auto* object = copy.getDynamicObject())
        object->setProperty ("id", newId);

    auto profile = fromJson (copy);
    // Set again because a value that is not an object gives fromJson nothing to read the id from.
    profile.id = newId;
    // fromJson leaves builtIn true, so it has to be cleared here.
    profile.builtIn = false;
    return profile;
}

bool DeviceProfile::isRevisionString (const juce::String& text)
{
    // 64 digits is the length of a SHA-256 hash in hexadecimal, 32 bytes at two digits each.
    return text.length() == 64 && text.containsOnly ("0123456789abcdefABCDEF");
}
