#pragma once

#include "model/InstrumentMapping.h"
#include "model/ProfileValidationError.h"

#include <juce_core/juce_core.h>

#include <map>

/** An output profile: how the six instrument rows (0 BD .. 5 OH) reach a target drum instrument.

    A plain value: copies share nothing. A default-constructed profile has empty texts, builtIn true and no
    rows; every producer of non-factory profiles sets builtIn to false.

    Profile JSON (file and revision form), keys in this order: "id", "name", "vendor", "description",
    "instruments" { "BD": { "notes", "labels", "default_index", "channel" }, ... }. The reader also takes
    "global_channel" and the instrument-code aliases; the writer never writes them.
*/
struct DeviceProfile
{
    /** Identifier. Factory ids are lower snake case; saved user ids follow DeviceProfileStore::isValidProfileId. */
    juce::String id;
    juce::String name;
    juce::String vendor;
    juce::String description;

    /** True for the factory profiles compiled into the module. */
    bool builtIn = true;

    /** Row 0..5 to its mapping, ascending. A profile need not map every row. */
    std::map<int, InstrumentMapping> instruments;

    /** Name of the user file (inside the profiles folder) this profile was read from or last written to;
        empty for factory profiles and profiles not yet saved. Not part of the JSON, the revision or the
        routing signature; the store uses it to order duplicate ids and to delete the right file.
    */
    juce::String fileName;

    /** Hash of the file's bytes exactly as they were read for this profile; empty for factory profiles and
        profiles not read from a file. Not part of the JSON, the revision or the routing signature; an engine
        compares it to learn whether the file behind its selected profile changed.
    */
    juce::String fileContentHash;

    //==============================================================================
    // Record and JSON

    /** Reads a profile leniently: never fails; absent or wrongly typed properties take their defaults,
        unknown row codes are skipped, channels are forced into 1..16, notes and default indexes are kept
        as they are (no range test). The result has builtIn true.
    */
    static DeviceProfile fromJson (const juce::var& json);

    /** The profile as a JSON object in the key order above; rows outside 0..5 are not written and
        channels are written clamped into 1..16.
    */
    juce::var toJson() const;

    /** The text form: toJson() rendered by Pimbra::multiLineJsonText (the framework's multi-line layout with at
        most 15 decimal places, as standard JSON). The same profile always gives the same text; files, revisions and signatures use it.
    */
    juce::String toJsonText() const;

    /** Why this profile may not be stored or selected: the first row (by its code) holding more than
        InstrumentMapping::maxNoteOptions note options, with its count and the limit; empty when every row is within it.
    */
    juce::String findBoundsProblem() const;

    /** The row's mapping, or nullptr when the profile does not map that row. */
    const InstrumentMapping* findMapping (int row) const;

    /** The row's mapping, or nullptr when the profile does not map that row. */
    InstrumentMapping* findMapping (int row);

    /** The default label of a note without one: its name with sharps and octave, middle C (60) being C3;
        empty for a note outside 0..127.
    */
    static juce::String noteName (int note);

    //==============================================================================
    // Validation, revision and the forms used by the assistant bridge

    /** The strict check of a profile object that arrives from outside: every finding with its path, in
        order (testing goes on after a finding, except when the value is not an object at all).
    */
    static ProfileValidationErrors validateJson (const juce::var& candidate);

    /** { "valid": bool, "errors": [ { "path", "message" }, ... ] }. */
    static juce::var validationResultToJson (const ProfileValidationErrors& errors);

    /** SHA-256 of the UTF-8 bytes of toJsonText(), as 64 lower-case hexadecimal digits. Covers id, texts
        and every row (channels clamped); not builtIn, isDefault or fileName.
    */
    juce::String computeRevision() const;

    /** { "profileId", "revision", "isFactory", "isActive", "profile" (toJson() without "id") }; isActive
        when id equals activeId exactly.
    */
    juce::var toDescriptorJson (const juce::String& activeId) const;

    /** A user profile (builtIn false) with the given id from an object that validateJson accepted; the
        caller's object is not changed. A value that is not an object gives a profile with only the id.
    */
    static DeviceProfile fromValidatedJson (const juce::String& newId, const juce::var& validatedObject);

    /** True for exactly 64 hexadecimal digits, either case. */
    static bool isRevisionString (const juce::String& text);

    //==============================================================================

    /** The "instruments" object of toJson() without the "channel" properties, as multi-line JSON text:
        equal signatures mean equal notes, labels and default indexes in every row, whatever the channels.
    */
    juce::String routingSignature() const;

    /** Compares the profile itself: every field except fileName and fileContentHash, which only say where it
        is stored and what that file held. */
    bool operator== (const DeviceProfile& other) const
    {
        return id == other.id && name == other.name && vendor == other.vendor && description == other.description
               && builtIn == other.builtIn && instruments == other.instruments;
    }

    bool operator!= (const DeviceProfile& other) const { return ! operator== (other); }
};
