#include "processor/PimbraAudioProcessor.h"

juce::var PimbraAudioProcessor::mcpExportJson() { return exportPortableProject(); }

juce::Result PimbraAudioProcessor::mcpValidateJson (const juce::var& project)
{
    return validatePortableProject (project);
}

juce::Result PimbraAudioProcessor::mcpApplyJson (const juce::var& project) { return applyPortableProject (project); }

ambrel::McpPluginBridge::Description PimbraAudioProcessor::mcpDescribe()
{
    const auto project = liveEngine.getSectionedProject();
    const auto sectionCount = (int) project.sections.size();

    ambrel::McpPluginBridge::Description description;
    description.product = "Pimbra";
    description.pluginVersion = "1.1.0";
    description.sectionCount = sectionCount;
    description.writable = true;

    if (sectionCount > 0)
    {
        const auto index = juce::jlimit (0, sectionCount - 1, project.activeSectionIndex);
        description.activeSectionName = project.sections[(size_t) index].name;
    }

    return description;
}

void PimbraAudioProcessor::mcpNoteEdit (const juce::String&)
{
    lastMcpEditMs.store (juce::Time::getMillisecondCounter());
}

juce::Result PimbraAudioProcessor::mcpProductResource (const juce::String&,
                                                       const juce::var&,
                                                       ambrel::McpPluginBridge::ProductResourceResponse& response)
{
    response.errorCode = "UNSUPPORTED_OPERATION";
    return juce::Result::fail ("Product resource operations are not supported by this plugin");
}

juce::String PimbraAudioProcessor::getMcpInstanceId() const
{
    return mcpBridge != nullptr ? mcpBridge->getInstanceId() : juce::String();
}

ambrel::McpPluginBridge::Callbacks PimbraAudioProcessor::makeMcpCallbacks()
{
    ambrel::McpPluginBridge::Callbacks callbacks;
    callbacks.exportJson = [this] { return mcpExportJson(); };
    callbacks.validateJson = [this] (const juce::var& project) { return mcpValidateJson (project); };
    callbacks.applyJson = [this] (const juce::var& project) { return mcpApplyJson (project); };
    callbacks.describe = [this] { return mcpDescribe(); };
    callbacks.onProjectChanged = [this] (const juce::String& changeId) { mcpNoteEdit (changeId); };
    callbacks.productResource = [this] (const juce::String& operation,
                                        const juce::var& payload,
                                        ambrel::McpPluginBridge::ProductResourceResponse& response)
    { return mcpProductResource (operation, payload, response); };
    return callbacks;
}
