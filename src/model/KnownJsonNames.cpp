#include "model/KnownJsonNames.h"

#include "model/InstrumentTables.h"

#include <string>
#include <unordered_map>

namespace Pimbra
{
namespace
{
    // Every name a reader looks up by identifier. A name missing here still reaches the reader with its
    // text, but a lookup by identifier no longer finds it: each document's own tests read it through the
    // guarded parser, and a test checks that every name the writers write is here.
    constexpr const char* knownNames[] = {
        // Patterns, chains and projects, in their stored and portable forms
        "name",
        "section",
        "tags",
        "instruments",
        "clock_divisions",
        "note_layers",
        "note_mappings",
        "midi_channels",
        "sequence",
        "sections",
        "activeSectionIndex",
        "speed",
        "humanize",
        "drift",
        "chaos",
        "deviceProfile",
        "deviceProfileId",
        "octaveOffset",
        "analogueDrift",
        "fillMode",
        "patternIndex",
        "selectedPatternIndex",
        "selectedSection",
        "selectedSongSlotIndex",
        // Project file envelope
        "format",
        "version",
        "projectId",
        "plugin",
        "description",
        "savedAt",
        "project",
        // Output profiles
        "id",
        "vendor",
        "global_channel",
        "notes",
        "labels",
        "default_index",
        "channel",
        "profile",
        "profileId",
        "replacementProfileId",
        "activeProfileId",
        "profiles",
        "builtIn",
        "revision",
        // Settings and web service answers
        "telemetry",
        "updates",
        "ui",
        "scale",
        "telemetry_enabled",
        "consent_version",
        "welcome_version",
        "install_id",
        "first_seen_at",
        "first_seen_at_utc",
        "last_ping_date",
        "last_checked_utc",
        "latest_version",
        "download_url",
        "release_notes_url",
        "update_available",
        "daily_heartbeat",
        "internal_build",
        "platform",
        "arch",
        "product_name",
        "event_type",
        "event_at",
        "reply_email",
        "project_json",
        "message",
        "errors",
        "ok",
        "path",
        "schema",
        "valid",
        "value",
        // Assistant bridge requests, answers, presence and transactions
        "requestId",
        "instanceId",
        "operation",
        "createdAtMs",
        "expiresAtMs",
        "expectedRevision",
        "payload",
        "transactionId",
        "changeId",
        "errorCode",
        "errorMessage",
        "product",
        "pluginVersion",
        "displayName",
        "activeSectionName",
        "sectionCount",
        "writable",
        "readOnlyReason",
        "contentRevision",
        "updatedAtMs",
        "leaseUntilMs",
        "phase",
        "currentJson",
        "nextJson",
        "currentRevision",
        "nextRevision",
        "currentContentRevision",
        "nextContentRevision",
        "contentChanged",
        "preserveForRollback",
        "restoreSavedNoteLayers",
        "lastRecoveryError",
        "lastRecoveryTransactionId",
        "isActive",
        "isFactory",
        "instances",
        "requests",
        "responses",
        "deleted",
        "flags",
        "instrument",
        "note",
    };

    using NameTable = std::unordered_map<std::string_view, juce::Identifier>;

    void add (NameTable& table, const juce::Identifier& identifier)
    {
        // The key views the identifier's own pooled text, which the table's copy keeps alive.
        const auto text = identifier.getCharPointer();
        table.emplace (std::string_view (text.getAddress(), text.sizeInBytes() - 1), identifier);
    }

    const NameTable& getTable()
    {
        static const NameTable table = []
        {
            NameTable made;

            for (const auto* name : knownNames)
                add (made, juce::Identifier (name));

            // Row codes and their aliases name the members of "instruments", "note_layers" and the like.
            for (const auto& [code, row] : instrumentCodeToIndex)
                add (made, juce::Identifier (code.c_str()));

            for (int row = 0; row < numInstrumentRows; ++row)
                add (made, juce::Identifier (instrumentCode (row).c_str()));

            return made;
        }();

        return table;
    }
} // namespace

const juce::Identifier* findKnownJsonName (std::string_view name)
{
    const auto& table = getTable();
    const auto found = table.find (name);
    return found != table.end() ? &found->second : nullptr;
}
} // namespace Pimbra
