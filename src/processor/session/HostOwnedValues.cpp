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

    for (size_t index = 0; index < result.project.sections.size(); ++index)
    {
        auto& groove = fieldsOf (result, index);
        const auto inOther = other.project.indexOf (groove.identity);
        const auto inCurrent = current.project.indexOf (groove.identity);

        // A section that the step added or deleted has only its own values on this side.
        if (inOther < 0 || inCurrent < 0)
            continue;

        const auto& otherGroove = fieldsOf (other, (size_t) inOther);
        const auto& currentGroove = fieldsOf (current, (size_t) inCurrent);
        keepHostsUnlessStepChanged (groove.speed, otherGroove.speed, currentGroove.speed);
        keepHostsUnlessStepChanged (groove.humanize, otherGroove.humanize, currentGroove.humanize);
        keepHostsUnlessStepChanged (groove.drift, otherGroove.drift, currentGroove.drift);
        keepHostsUnlessStepChanged (groove.chaos, otherGroove.chaos, currentGroove.chaos);
    }

    const auto shownThere = target.project.activeIdentity();
    const auto shownAfterStep = other.project.activeIdentity();
    const auto shownNow = current.project.activeIdentity();

    // The section shown stays the one shown now: the step's own change of it (an add, a delete, a slot dropped into
    // another section) comes back only while no switch of the host's came after the step.
    const auto stepsOwn = shownThere != shownAfterStep && shownNow == shownAfterStep;

    if (! stepsOwn && shownNow != shownThere)
        if (const auto section = result.project.indexOf (shownNow); section >= 0)
            showSection (result, section, current.slotIndex);

    if (target.fillActive == other.fillActive)
        switchFill (result, current.fillActive);

    return result;
}

void HostOwnedValues::takeHostGroove (EditSnapshot& state, std::uint64_t section, const GrooveValues& groove)
{
    if (const auto index = state.project.indexOf (section); index >= 0)
        groove.applyTo (fieldsOf (state, (size_t) index));
}

void HostOwnedValues::takeHostSection (EditSnapshot& state, std::uint64_t section)
{
    if (const auto index = state.project.indexOf (section); index >= 0 && index != state.project.activeSectionIndex)
        showSection (state, index, 0);
}

void HostOwnedValues::takeHostFill (EditSnapshot& state, bool fillActive) { switchFill (state, fillActive); }
