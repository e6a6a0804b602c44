#pragma once

#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "processor/session/SongMark.h"

#include <juce_core/juce_core.h>

#include <optional>

class PimbraAudioProcessor;

/** The project files of the per-user projects folder as intents of the processor's session: save, save over a file
    asked about, load, delete, and whether the song differs from the file it was last saved to or loaded from. The
    window, the assistant bridge and the tests call the same intents; the window only asks its questions and shows
    the outcomes.

    The current project is a file and the song it holds: the file names it (with its SHA-256, to notice a change
    made outside), the song's mark says which song and revision the file holds. The song is dirty while it is staged
    or its mark moved on; a restore or an opened project gives another song, which no file holds yet. Every file is
    read once per intent and the project serialised once per save.

    Message thread, except hostRestored (any thread but the audio thread). */
class ProjectFileSession
{
public:
    explicit ProjectFileSession (PimbraAudioProcessor& owner);

    /** The file the song was saved to or loaded from (an empty File when none, or when the song was replaced since),
        with what the file said of it. `song` is the song it stands for. */
    struct CurrentProject
    {
        juce::File file;
        juce::String sha256;
        juce::String name;
        juce::String description;
        std::uint64_t song = 0;
    };

    CurrentProject getCurrent() const;

    /** Staged edits, another song than the file's, or the file's song changed since. */
    bool isDirty() const;

    /** "Untitled Project", or the current project's name followed by " Copy". */
    juce::String suggestName() const;

    /** What an intent did: done, or the status line's text (without its "Status: ") and the longer text a dialog
        shows. */
    struct Outcome
    {
        bool done = false;
        bool overwritten = false; // a save that replaced an existing file
        juce::String name; // the project's name, once done
        juce::String status;
        juce::String message;
    };

    /** A save: name and description as typed, the file (directly inside the projects folder), whether an existing
        file may be written over, the file's SHA-256 when an overwrite question was asked about it, and the song the
        question or dialog was about. */
    struct SaveRequest
    {
        juce::String name;
        juce::String description;
        juce::File target;
        bool overwrite = false;
        std::optional<juce::String> askedSha256;
        std::optional<std::uint64_t> forSong;
    };

    /** Writes the project as the file is to hold it (pending edits and host moves included), checked with the
        load's own check first. Nothing is written, and staged edits and undo are kept, when any check fails: an
        empty name, a file outside the folder, the current file changed or deleted outside, a file that differs from
        the one asked about, a song other than the one asked about, an existing file without overwrite, a project
        that a project file cannot hold. A staged edit the file now holds becomes final. */
    Outcome save (const SaveRequest& request);

    /** What a "Save" of a name asks first: the file it writes (an existing project whose name reads alike, by
        Pimbra::namesReadAlike, the same in every locale: "intro" finds "Intro", "étude" not "Étude"; the current file
        first; else the file the name gives), and, when that file exists, the project name to ask about and its
        SHA-256 for the answer. refused is set when the name or the folder is refused. */
    struct SaveQuestion
    {
        std::optional<Outcome> refused;
        juce::File target;
        bool asksToOverwrite = false;
        juce::String replacedName;
        juce::String sha256;
        std::uint64_t song = 0;
    };

    SaveQuestion prepareSave (const juce::String& name) const;

    /** Reads, checks and opens a project file of the projects folder; it is the current project from then on. */
    Outcome load (const juce::File& file);

    /** Deletes a project file directly inside the projects folder (or one already gone from it); the current file
        deleted leaves the song clean without a file. */
    Outcome remove (const juce::File& file);

    /** The JSON panel's imports, made by the session's own intents (EditSession::applyProjectJson, applyChainJson,
        applyPatternJson): an import counts as saved, the song as imported being what the dirty state compares
        against from then on. A project the session refuses changes nothing, the saved mark included. */
    juce::Result importProjectJson (const SongMode::SectionedProject& project);
    void importChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName);
    void importPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName);

    /** The song as it is now counts as saved (the instance's first song). */
    void markSaved();

    /** The host restored its song: it counts as saved (the host holds it) and no file holds it. */
    void hostRestored();

    /** The projects folder, created (owner-only, no links on the way) when missing; false when that fails. */
    static bool ensureProjectsFolder (const juce::File& folder);

    static constexpr const char* songReplacedStatus = "The song was replaced; nothing was saved";
    static constexpr const char* songReplacedMessage = "The song was replaced while this was open; nothing was saved.";

private:
    struct Baseline
    {
        CurrentProject current;
        SongMark mark;
    };

    Baseline getBaseline() const;
    void setBaseline (Baseline baseline);

    PimbraAudioProcessor& processor;
    mutable juce::CriticalSection lock;
    Baseline baseline; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (ProjectFileSession)
};
