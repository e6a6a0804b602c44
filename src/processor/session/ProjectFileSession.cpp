#include "processor/session/ProjectFileSession.h"

#include "model/AtomicFileWriter.h"
#include "model/InstrumentTables.h"
#include "model/JsonTextWriter.h"
#include "model/PortableProject.h"
#include "model/PortableProjectExport.h"
#include "model/ProjectFile.h"
#include "model/ProjectFileList.h"
#include "model/Sha256.h"
#include "model/UserDataFolder.h"
#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
ProjectFileSession::Outcome refusal (const juce::String& status, const juce::String& message)
{
    ProjectFileSession::Outcome outcome;
    outcome.status = status;
    outcome.message = message;
    return outcome;
}

/** Names the first pattern row a project file cannot hold (project files keep 16-step rows), as
    ""Beat" row SN has 32 steps"; empty when every row fits. */
juce::String describeRowThatDoesNotFit (const SongMode::SectionedProject& project)
{
    for (const auto& section : project.sections)
    {
        for (const auto& pattern : section.sequence)
        {
            for (const auto& [row, text] : pattern.instruments)
            {
                const auto steps = PortableProject::countStrictSteps (text);

                if (steps == PortableProject::stepsPerRow)
                    continue;

                const auto name = "\"" + juce::String::fromUTF8 (pattern.name.c_str(), (int) pattern.name.size())
                                  + "\" row " + juce::String (Pimbra::instrumentCode (row));

                if (steps < 0)
                    return name + " is not a plain step row";

                return name + " has " + juce::String (steps) + " steps";
            }
        }
    }

    return {};
}

juce::String nameOrFileStem (const juce::String& name, const juce::File& file)
{
    const auto trimmed = Pimbra::trimWhiteSpace (name);
    return trimmed.isNotEmpty() ? trimmed : file.getFileNameWithoutExtension();
}
} // namespace

ProjectFileSession::ProjectFileSession (PimbraAudioProcessor& owner) : processor (owner) {}

bool ProjectFileSession::ensureProjectsFolder (const juce::File& folder)
{
    const auto ambrel = Pimbra::getUserAmbrelFolder();

    if (folder == juce::File() || ambrel == juce::File())
        return false;

    if (folder.isDirectory() && ! Pimbra::AtomicFileWriter::isSymbolicLink (folder))
        return true;

    return Pimbra::createPrivateFolders (ambrel, folder).wasOk() && folder.isDirectory();
}

//==============================================================================
ProjectFileSession::Baseline ProjectFileSession::getBaseline() const
{
    const juce::ScopedLock scope (lock);
    return baseline;
}

void ProjectFileSession::setBaseline (Baseline newBaseline)
{
    const juce::ScopedLock scope (lock);
    baseline = std::move (newBaseline);
}

ProjectFileSession::CurrentProject ProjectFileSession::getCurrent() const
{
    const auto mark = processor.session.getSongMark();
    auto saved = getBaseline();

    // The file holds another song than the one the session holds now.
    if (saved.mark.song != mark.song)
        return { {}, {}, {}, {}, mark.song };

    return saved.current;
}

bool ProjectFileSession::isDirty() const
{
    return processor.session.isStaged() || processor.session.getSongMark() != getBaseline().mark;
}

juce::String ProjectFileSession::suggestName() const
{
    const auto current = getCurrent();

    if (current.file == juce::File() || ! current.file.existsAsFile())
        return "Untitled Project";

    return nameOrFileStem (current.name, current.file) + " Copy";
}

void ProjectFileSession::markSaved()
{
    const auto mark = processor.session.getSongMark();
    const juce::ScopedLock scope (lock);

    if (baseline.mark.song != mark.song)
        baseline.current = {};

    baseline.current.song = mark.song;
    baseline.mark = mark;
}

juce::Result ProjectFileSession::importProjectJson (const SongMode::SectionedProject& project)
{
    const auto result = processor.session.applyProjectJson (project);

    if (result.wasOk())
        markSaved();

    return result;
}

void ProjectFileSession::importChainJson (const std::vector<Pimbra::PatternData>& chain,
                                          const juce::String& sectionName)
{
    processor.session.applyChainJson (chain, sectionName);
    markSaved();
}

void ProjectFileSession::importPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName)
{
    processor.session.applyPatternJson (pattern, sectionName);
    markSaved();
}

void ProjectFileSession::hostRestored()
{
    const auto mark = processor.session.getSongMark();
    const juce::ScopedLock scope (lock);

    // A chunk that was no host state left the song as it was, and its file with it.
    if (baseline.mark.song == mark.song)
        return;

    baseline.current = {};
    baseline.current.song = mark.song;
    baseline.mark = mark;
}

//==============================================================================
ProjectFileSession::Outcome ProjectFileSession::save (const SaveRequest& request)
{
    const auto trimmedName = Pimbra::trimWhiteSpace (request.name);
    const auto trimmedDescription = Pimbra::trimWhiteSpace (request.description);
    const auto& target = request.target;

    if (trimmedName.isEmpty())
        return refusal ("Project name required", "Project name required.");

    const auto folder = ProjectFileList::getProjectsFolder();

    if (! ensureProjectsFolder (folder))
        return refusal ("Could not create project folder", "Could not create project folder.");

    // Only a plain file directly inside the projects folder is ever written.
    if (target.getParentDirectory() != folder || Pimbra::AtomicFileWriter::isSymbolicLink (target)
        || target.isDirectory())
        return refusal ("Project name required", "Project name required.");

    // A question asked about one song is no answer for the song that replaced it.
    if (request.forSong.has_value() && *request.forSong != processor.session.getSongMark().song)
        return refusal (songReplacedStatus, songReplacedMessage);

    // The target is read once, for every check that asks about it.
    const bool existed = target.existsAsFile();
    juce::MemoryBlock existing;
    const auto existingSha256 = existed && ProjectFile::readFileBytes (target, existing)
                                    ? Pimbra::sha256Hex (existing.getData(), existing.getSize())
                                    : juce::String();
    const auto current = getCurrent();

    if (current.file != juce::File() && current.file == target && current.sha256.isNotEmpty())
    {
        if (! existed)
            return refusal ("Project was deleted outside Pimbra",
                            "Project was deleted outside Pimbra. Reload or save with a new name.");

        if (existingSha256 != current.sha256)
            return refusal ("Project changed outside Pimbra",
                            "Project changed outside Pimbra. Reload it before saving.");
    }

    if (request.askedSha256.has_value() && existingSha256 != *request.askedSha256)
        return refusal ("Project changed outside Pimbra", "Project changed outside Pimbra. Reload it before saving.");

    if (existed && ! request.overwrite)
        return refusal ("Project already exists", "Project already exists.");

    // The session hands over the project as the file is to hold it, pending edits and host moves included.
    const auto saving = processor.session.projectForSave();
    const auto project = PortableProjectExport::makePortableProject (saving);

    if (const auto check = PimbraAudioProcessor::validatePortableProject (project); check.failed())
    {
        // Patterns may hold up to 32 steps, project files only 16: say which row stands in the way.
        if (const auto row = describeRowThatDoesNotFit (saving); row.isNotEmpty())
            return refusal (row + "; project files hold 16 steps",
                            "Current project is invalid: " + row
                                + ". Project files hold 16-step rows; shorten it to save.");

        return refusal ("Current project is invalid", "Current project is invalid: " + check.getErrorMessage());
    }

    auto projectId =
        existed ? ProjectFile::projectIdOf (ProjectFileList::parseProjectBytes (existing)) : juce::String();

    if (projectId.isEmpty())
        projectId = juce::Uuid().toDashedString().toLowerCase();

    const auto envelope = ProjectFile::createEnvelope (projectId, trimmedName, trimmedDescription, project);

    // One line: JSON escapes every line break inside its strings, so the bytes are the text's own. Escapes make
    // text longer than it is in the window ("\u00e9" for "é"), so a project that loaded may not fit as written:
    // the load's own check decides before the old file is replaced.
    const auto text = Pimbra::oneLineJsonText (envelope);
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::var reread;

    if (const auto check = ProjectFileList::readProjectEnvelope (bytes, reread); check.failed())
        return refusal ("Could not save project: " + check.getErrorMessage(),
                        "Could not save project: " + check.getErrorMessage() + ".");

    if (Pimbra::AtomicFileWriter::writeBytes (target, bytes).failed())
        return refusal ("Could not save project", "Could not save project.");

    // Staged edits become final only once the file is safely written: a failed save keeps Revert and undo. A
    // change made since the project was read is not in the file: the song stays dirty then.
    const auto savedMark = processor.session.projectSaved (saving);
    const auto song = processor.session.getSongMark().song;

    Baseline saved;
    saved.current = { target,
                      Pimbra::sha256Hex (bytes.getData(), bytes.getSize()),
                      trimmedName,
                      trimmedDescription,
                      song };
    saved.mark = savedMark.value_or (SongMark { song, 0 });
    setBaseline (std::move (saved));

    Outcome outcome;
    outcome.done = true;
    outcome.overwritten = existed;
    outcome.name = trimmedName;
    outcome.status = (existed ? "Project overwritten - " : "Project saved - ") + trimmedName;
    return outcome;
}

ProjectFileSession::SaveQuestion ProjectFileSession::prepareSave (const juce::String& name) const
{
    SaveQuestion question;
    question.song = processor.session.getSongMark().song;

    const auto trimmed = Pimbra::trimWhiteSpace (name);
    const auto folder = ProjectFileList::getProjectsFolder();
    question.target = ProjectFileList::projectFileForName (folder, trimmed);

    if (question.target == juce::File())
    {
        question.refused = refusal ("Project name required", "Project name required.");
        return question;
    }

    if (! ensureProjectsFolder (folder))
    {
        question.refused = refusal ("Could not create project folder", "Could not create project folder.");
        return question;
    }

    // Each candidate is read once; the one that takes the name keeps its bytes for the question.
    juce::MemoryBlock targetBytes;
    bool found = false;
    const auto takesTheName = [&] (const juce::File& file)
    {
        juce::MemoryBlock bytes;

        if (! ProjectFileList::readProjectBytes (file, folder, bytes)
            || ! Pimbra::namesReadAlike (ProjectFileList::projectNameOf (bytes, file), trimmed))
            return false;

        question.target = file;
        targetBytes = std::move (bytes);
        found = true;
        return true;
    };

    const auto current = getCurrent();

    if (! (current.file != juce::File() && takesTheName (current.file)))
        for (const auto& file : ProjectFileList::listProjectFiles (folder))
            if (takesTheName (file))
                break;

    if (! question.target.existsAsFile())
        return question;

    if (! found && ! ProjectFileList::readProjectBytes (question.target, folder, targetBytes))
        targetBytes.reset();

    // Two names can share one file ("Beat 1.1" and "Beat 1.2" both make "Beat 1.json"): the question names the
    // project that will really be replaced, and the answer holds only for the file as it was asked about.
    const auto replacedName = ProjectFileList::projectNameOf (targetBytes, question.target);
    question.asksToOverwrite = true;
    question.replacedName = Pimbra::namesReadAlike (replacedName, trimmed) ? trimmed : replacedName;
    question.sha256 =
        targetBytes.isEmpty() ? juce::String() : Pimbra::sha256Hex (targetBytes.getData(), targetBytes.getSize());
    return question;
}

//==============================================================================
ProjectFileSession::Outcome ProjectFileSession::load (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! ProjectFileList::readProjectBytes (file, ProjectFileList::getProjectsFolder(), bytes) || bytes.isEmpty())
        return refusal ("Could not read project file", {});

    juce::var envelope;

    if (const auto check = ProjectFileList::readProjectEnvelope (bytes, envelope); check.failed())
        return refusal (check.getErrorMessage(), {});

    // The apply replaces the model whole: nothing staged, undo afresh; the views follow its announcement.
    if (processor.applyPortableProject (envelope.getProperty ("project", {})).failed())
        return refusal ("Could not apply project", {});

    const auto name = envelope.hasProperty ("name") ? envelope.getProperty ("name", {}).toString()
                                                    : file.getFileNameWithoutExtension();
    const auto mark = processor.session.getSongMark();

    Baseline loaded;
    loaded.current = { file,
                       Pimbra::sha256Hex (bytes.getData(), bytes.getSize()),
                       name,
                       envelope.getProperty ("description", {}).toString(),
                       mark.song };
    loaded.mark = mark;
    setBaseline (std::move (loaded));

    Outcome outcome;
    outcome.done = true;
    outcome.name = name;
    outcome.status = "Project loaded - " + name;
    return outcome;
}

ProjectFileSession::Outcome ProjectFileSession::remove (const juce::File& file)
{
    const auto folder = ProjectFileList::getProjectsFolder();
    const auto name = ProjectFileList::readProjectName (file);

    // Only a regular file directly inside the projects folder, or one already gone from it.
    const bool inFolder = ProjectFileList::isRegularFileInFolder (file, folder)
                          || (folder != juce::File() && file.getParentDirectory() == folder && ! file.exists()
                              && ! Pimbra::AtomicFileWriter::isSymbolicLink (file));

    if (! inFolder || ! file.deleteFile())
        return refusal ("Could not delete project", {});

    if (const auto current = getCurrent(); current.file != juce::File() && current.file == file)
    {
        const auto mark = processor.session.getSongMark();
        Baseline clean;
        clean.current.song = mark.song;
        clean.mark = mark;
        setBaseline (std::move (clean));
    }

    Outcome outcome;
    outcome.done = true;
    outcome.name = name;
    outcome.status = "Project deleted - " + name;
    return outcome;
}
