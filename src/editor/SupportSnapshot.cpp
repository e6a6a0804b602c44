/*
 * Builds the support snapshot. The processor's portable export is validated, then wrapped in a
 * project-file envelope with a new lowercase dashed UUID and the record's trimmed name and
 * description, then written as one line of JSON. chooseName supplies the name from the record, or
 * a fixed fallback.
 */
#include "editor/SupportSnapshot.h"

#include "model/JsonTextWriter.h"
#include "model/ProjectFile.h"
#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"

namespace SupportSnapshot
{
juce::String chooseName (const ProjectRecord& record)
{
    auto name = Pimbra::trimWhiteSpace (record.name);

    // The file's name is used only while that file exists; a deleted file falls through to the
    // fixed name.
    if (name.isEmpty() && record.file.existsAsFile())
        name = record.file.getFileNameWithoutExtension();

    if (name.isEmpty())
        name = "Pimbra Support Snapshot";

    return name;
}

juce::String build (PimbraAudioProcessor& processor, const ProjectRecord& record)
{
    const auto project = processor.exportPortableProject();

    // On a failed validation the caller gets an empty string, never a partial envelope.
    if (PimbraAudioProcessor::validatePortableProject (project).failed())
        return {};

    const auto envelope = ProjectFile::createEnvelope (juce::Uuid().toDashedString().toLowerCase(),
                                                       chooseName (record),
                                                       Pimbra::trimWhiteSpace (record.description),
                                                       project);
    return Pimbra::oneLineJsonText (envelope);
}
} // namespace SupportSnapshot
