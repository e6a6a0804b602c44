/*
 * Checks, exports and applies a portable project description for the processor. Applying one
 * validates and parses the whole description before anything changes. It then swaps the parsed
 * project into the live engine while carrying over this instance's output profile, octave offset,
 * note layer masks and channel map. Next it pushes the active section's settings to the host
 * parameters and resets the selection and playback bookkeeping. The whole apply runs under
 * modelLock inside one playback batch.
 */
#include "model/JsonHelpers.h"
#include "model/PercentConversion.h"
#include "model/PortableProject.h"
#include "model/PortableProjectExport.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"

juce::Result PimbraAudioProcessor::validatePortableProject (const juce::var& portableProject)
{
    return PortableProject::validatePortableProject (portableProject);
}

juce::var PimbraAudioProcessor::exportPortableProject()
{
    return PortableProjectExport::makePortableProject (liveEngine.getSectionedProject());
}

juce::Result PimbraAudioProcessor::applyPortableProject (const juce::var& portableProject)
{
    const juce::ScopedLock modelScope (modelLock);
    const ScopedPlaybackBatch batch (*this);

    // A failing description returns before any state is touched, so the instance stays as it was.
    if (auto validation = validatePortableProject (portableProject); validation.failed())
        return validation;

    SongMode::SectionedProject project;
    juce::String parseError;

    if (! project.parseJson (juce::JSON::toString (portableProject), parseError))
        return juce::Result::fail (parseError); // validation already ran this parser; kept as a guard

    // The instance keeps its own output routing across the apply.
    const auto keptProfileId = liveEngine.getActiveOutputProfileId();
    // These routing values are read before the new project is installed and written back right
    // after it.
    const auto keptOctaveOffset = liveEngine.octaveOffset.load();
    const auto keptMasks = liveEngine.getNoteLayerMasks();
    const auto keptChannels = liveEngine.getChannelMap();

    project.clearRouting();
    project.normalise();

    liveEngine.setFillActive (false);

    // Clamps the stored active index into the section range; for example, index 7 with 3 sections
    // selects section 2.
    const auto sectionIndex = juce::jlimit (0, (int) project.sections.size() - 1, project.getActiveSectionIndex());
    const auto& section = project.sections[(size_t) sectionIndex];

    const auto notify = [this] (const char* parameterId, float normalisedValue)
    {
        if (auto* parameter = parameters.getParameter (parameterId))
            parameter->setValueNotifyingHost (normalisedValue);
    };

    notify ("fillMode", 0.0f);

    if (sectionParameter != nullptr)
        sectionParameter->setValueNotifyingHost (
            SectionParameter::indexToValue (sectionIndex, (int) project.sections.size()));

    // Speed is clamped to 0..4 in the parameter's own units, then mapped to 0..1 through the
    // parameter's range.
    if (auto* speed = parameters.getParameter ("speed"))
        speed->setValueNotifyingHost (speed->convertTo0to1 ((float) juce::jlimit (0, 4, section.speed)));

    notify ("humanize", juce::jlimit (0.0f, 1.0f, section.humanize));
    notify ("drift", juce::jlimit (0.0f, 1.0f, section.drift));
    notify ("chaos", juce::jlimit (0.0f, 1.0f, section.chaos));

    // A section with an empty sequence loads a default-constructed pattern.
    const auto firstPattern = section.sequence.empty() ? Pimbra::PatternData() : section.sequence.front();
    const auto sectionName = section.name;

    liveEngine.setSectionedProject (project);
    liveEngine.loadPattern (firstPattern);
    liveEngine.setActiveOutputProfile (keptProfileId, false, false);
    liveEngine.setOctaveOffset (keptOctaveOffset);
    liveEngine.setNoteLayerMasks (keptMasks);
    liveEngine.setChannelMap (keptChannels);
    liveEngine.clearClockDivisions();

    // A value of -1 means no library pattern is selected and, for the playing indices, nothing is
    // playing yet; the bar position starts over.
    selectedPatternIndex = -1;
    selectedSongSlotIndex = 0;
    activeSectionName = sectionName;
    patternBufferDirty = false;
    stagedProjectBaseline.reset();
    playingSectionIndex = -1;
    playingChainSlot = -1;
    barProgress = 0.0f;
    stateLoadCounter.fetch_add (1);

    return juce::Result::ok();
}
