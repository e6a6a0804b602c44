#include "editor/SupportSnapshot.h"

#include "model/ProjectFile.h"
#include "processor/PimbraAudioProcessor.h"

namespace SupportSnapshot
{
juce::String chooseName (const ProjectRecord& record)
{
    auto name = record.name.trim();

    if (name.isEmpty() && record.file.existsAsFile())
        name = record.file.getFileNameWithoutExtension();

    if (name.isEmpty())
        name = "Pimbra Support Snapshot";

    return name;
}

juce::String build (PimbraAudioProcessor& processor, const ProjectRecord& record)
{
    const auto project = processor.exportPortableProject();

    if (PimbraAudioProcessor::validatePortableProject (project).failed())
        return {};

    const auto envelope = ProjectFile::createEnvelope (juce::Uuid().toDashedString().toLowerCase(),
                                                       chooseName (record),
                                                       record.description.trim(),
                                                       project);
    return juce::JSON::toString (envelope, true, 15);
}
} // namespace SupportSnapshot
