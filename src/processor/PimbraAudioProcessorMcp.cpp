/*
 * Answers for an MCP bridge: exporting, validating and applying a portable project pass straight
 * to the processor's own portable-project methods, and the description reports product, version,
 * section count and active section name. makeMcpCallbacks wraps each answer in a lambda that
 * captures this, so the bridge's calls run on this processor and the callbacks must not be used
 * after it is gone.
 */
#include "processor/PimbraAudioProcessor.h"

juce::var PimbraAudioProcessor::mcpExportJson() { return exportPortableProject(); }

juce::Result PimbraAudioProcessor::mcpValidateJson (const juce::var& project)
{
    return validatePortableProject (project);
}

juce::Result PimbraAudioProcessor::mcpApplyJson (const juce::var& project) { return applyPortableProject (project); }

ambrel::McpPluginBridge::Description PimbraAudioProcessor::mcpDescribe()
{
    // Presence asks every five seconds: this is how profile changes made by other instances arrive here.
    reloadOutputProfilesIfChanged();

    const auto project = liveEngine.getSectionedProject();
    const auto sectionCount = (int) project.sections.size();

    ambrel::McpPluginBridge::Description description;
    description.product = "Pimbra";
    description.pluginVersion = "1.1.0";
    description.sectionCount = sectionCount;
    description.writable = true;

    if (sectionCount > 0)
    {
        // Only reached with at least one section, as jlimit needs a valid range; with 3 sections
        // an active index of 5 reads section 2 and -1 reads section 0.
        const auto index = juce::jlimit (0, sectionCount - 1, project.activeSectionIndex);
        description.activeSectionName = project.sections[(size_t) index].name;
    }

    return description;
}

void PimbraAudioProcessor::mcpNoteEdit (const juce::String&)
{
    // Keeps only the time of the latest edit, in milliseconds; the change id is ignored.
    lastMcpEditMs.store (juce::Time::getMillisecondCounter());
}

juce::Result PimbraAudioProcessor::mcpProductResource (const juce::String& operation,
                                                       const juce::var& payload,
                                                       ambrel::McpPluginBridge::ProductResourceResponse& response)
{
    // The response's payload, error code and changed flag are filled through references by
    // handleProductResource.
    return handleProductResource (operation, payload, response.payload, response.errorCode, response.contentChanged);
}

juce::String PimbraAudioProcessor::getMcpInstanceId() const
{
    // Gives an empty id while no bridge exists.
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
