/*
 * Checks profile objects that arrive from outside, and produces the forms the assistant bridge
 * exchanges: the validation result, the revision, the descriptor, and a profile built from an
 * accepted object. validateJson walks the top-level fields and then validateInstruments, which
 * calls validateMapping for each of the six row codes. A finding never stops the walk, except when
 * a whole value is not an object. computeRevision hashes the toJsonText form, toDescriptorJson
 * adds that revision to the written profile, and fromValidatedJson turns an accepted object into a
 * user profile.
 */
#include "model/DeviceProfile.h"

#include "model/InstrumentTables.h"
#include "model/JsonHelpers.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
const juce::StringArray rowCodes { "BD", "SN", "D1", "D2", "CH", "OH" };

/** A JSON number written without fraction or exponent. */
bool isInteger (const juce::var& value) { return value.isInt() || value.isInt64(); }

// Both ends are inclusive, and a number written with a fraction fails even when it lies in range.
bool isIntegerInRange (const juce::var& value, juce::int64 lo, juce::int64 hi)
{
    if (! isInteger (value))
        return false;

    const auto number = static_cast<juce::int64> (value);
    return number >= lo && number <= hi;
}

bool isStringOfAtMost (const juce::var& value, size_t maxBytes)
{
    // The limit is in UTF-8 bytes, so characters of several bytes reach it sooner.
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
    if (! Pimbra::isJsonObject (mapping))
    {
        addValidationError (errors, path, "instrument mapping must be an object");
        return;
    }

    if (! Pimbra::hasOnlyAllowedKeys (mapping, { "notes", "labels", "default_index", "channel" }))
        addValidationError (errors, path, "instrument mapping contains unsupported fields");

    // An array of zero or of two notes gives nullptr here and is reported like a missing array.
    const auto* note = singleElementOf (Pimbra::getMember (mapping, "notes"));

    if (note == nullptr || ! isIntegerInRange (*note, 0, 127))
        addValidationError (errors, path + ".notes", "notes must contain exactly one MIDI note from 0 to 127");

    const auto* label = singleElementOf (Pimbra::getMember (mapping, "labels"));

    // trim removes white space at both ends, so a label of only spaces fails.
    if (label == nullptr || ! isStringOfAtMost (*label, 256) || label->toString().trim().isEmpty())
        addValidationError (errors,
                            path + ".labels",
                            "labels must contain exactly one non-empty string of at most 256 bytes");

    // A row holds exactly one note, so only index 0 can name it.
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

    // The count check is separate from the key checks, so one extra key gives two findings: this
    // one and the unsupported-key one below.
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

        // The check is case-sensitive: "sn" is flagged here, and SN is also reported as missing.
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

    // "id" is not allowed, so a candidate cannot choose its own id.
    if (! Pimbra::hasOnlyAllowedKeys (candidate, { "name", "vendor", "description", "instruments" }))
        addValidationError (errors, "$", "Profile contains unsupported fields");

    const auto nameValue = Pimbra::getMember (candidate, "name");
    const auto nameText = nameValue.toString();

    // "" fails as empty and "Kit " fails as untrimmed. A value that is not a string fails the byte
    // test first.
    if (! isStringOfAtMost (nameValue, 256) || nameText.trim().isEmpty() || nameText != nameText.trim())
        addValidationError (errors, "$.name", "name must be a trimmed string from 1 to 256 bytes");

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
    // "valid" is true exactly when the list of findings is empty.
    result->setProperty ("valid", errors.empty());
    result->setProperty ("errors", errorList);
    return juce::var (result);
}

juce::String DeviceProfile::computeRevision() const
{
    const auto text = toJsonText();
    // The hash covers the whole text, id included.
    return juce::SHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).toHexString();
}

juce::var DeviceProfile::toDescriptorJson (const juce::String& activeId) const
{
    auto profileJson = toJson();

    // The id is removed only from the descriptor's copy, after the revision has already been
    // computed with it.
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
    auto copy = validatedObject.clone();

    if (auto* object = copy.getDynamicObject())
        object->setProperty ("id", newId);

    auto profile = fromJson (copy);
    // Set again because a value that is not an object gives fromJson no id to read.
    profile.id = newId;
    profile.builtIn = false;
    return profile;
}

bool DeviceProfile::isRevisionString (const juce::String& text)
{
    // Either letter case is accepted.
    return text.length() == 64 && text.containsOnly ("0123456789abcdefABCDEF");
}
