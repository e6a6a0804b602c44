#include "processor/session/HostOwnedValues.h"

#include "model/PercentConversion.h"

namespace
{
SongMode::Section& fieldsOf (EditSnapshot& state, size_t section) { return state.project.sections[section].fields; }

const SongMode::Section& fieldsOf (const EditSnapshot& state, size_t section)
{
    return state.project.sections[section].fields;
}

void keepHostsUnlessStepChanged (int& result, int other, int current)
{
    if (result == other)
        result = current;
}

/** Amounts compare as the song stores them, in whole percents: the parameter's float round trip is no change. */
void keepHostsUnlessStepChanged (float& result, float other, float current)
{
    if (Pimbra::toPercent (result) == Pimbra::toPercent (other))
        result = current;
}

/** The plain pattern of a state with its fill switched as `fillWanted` asks (the fill itself is generated again
    when the state is made live). */
void switchFill (EditSnapshot& state, bool fillWanted)
{
    if (state.fillActive == fillWanted)
        return;

    if (fillWanted)
    {
        state.fillBasePattern = state.currentPattern;
        state.fillBaseReference = state.referencePattern;
    }
    else
    {
        state.currentPattern = state.fillBasePattern.value_or (state.currentPattern);
        state.referencePattern = state.fillBaseReference.value_or (state.referencePattern);
        state.fillBasePattern.reset();
        state.fillBaseReference.reset();
    }

    state.fillActive = fillWanted;
}

/** The state shows `section` from `slot` of its own project, as a host's switch shows it. */
void showSection (EditSnapshot& state, int section, int slot)
{
    const auto& chain = state.project.sections[(size_t) section].chain;

    if (chain.empty())
        return;

    state.project.activeSectionIndex = section;
    state.slotIndex = juce::jlimit (0, (int) chain.size() - 1, slot);
    state.fillActive = false;
    state.fillBasePattern.reset();
    state.fillBaseReference.reset();
    state.currentPattern = *chain[(size_t) state.slotIndex];

    const auto found = state.slotReferences.find ({ section, state.slotIndex });
    state.referencePattern = found != state.slotReferences.end() ? *found->second : state.currentPattern;
    state.libraryIndex = -1;
}
} // namespace

EditSnapshot
    HostOwnedValues::resolve (const EditSnapshot& target, const EditSnapshot& other, const EditSnapshot& current)
{
    auto result = target;
    const auto sections =
        std::min ({ result.project.sections.size(), other.project.sections.size(), current.project.sections.size() });

    for (size_t index = 0; index < sections; ++index)
    {
        auto& groove = fieldsOf (result, index);
        const auto& otherGroove = fieldsOf (other, index);
        const auto& currentGroove = fieldsOf (current, index);
        keepHostsUnlessStepChanged (groove.speed, otherGroove.speed, currentGroove.speed);
        keepHostsUnlessStepChanged (groove.humanize, otherGroove.humanize, currentGroove.humanize);
        keepHostsUnlessStepChanged (groove.drift, otherGroove.drift, currentGroove.drift);
        keepHostsUnlessStepChanged (groove.chaos, otherGroove.chaos, currentGroove.chaos);
    }

    const auto activeNow = current.project.activeSectionIndex;

    if (target.project.activeSectionIndex == other.project.activeSectionIndex
        && activeNow != target.project.activeSectionIndex
        && juce::isPositiveAndBelow (activeNow, (int) result.project.sections.size()))
        showSection (result, activeNow, current.slotIndex);

    if (target.fillActive == other.fillActive)
        switchFill (result, current.fillActive);

    return result;
}

void HostOwnedValues::takeHostGroove (EditSnapshot& state, int section, const GrooveValues& groove)
{
    if (juce::isPositiveAndBelow (section, (int) state.project.sections.size()))
        groove.applyTo (fieldsOf (state, (size_t) section));
}

void HostOwnedValues::takeHostFill (EditSnapshot& state, bool fillActive) { switchFill (state, fillActive); }
