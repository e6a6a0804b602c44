// The host parameters the session moves (inside its transaction, on the message thread, or on the host's thread
// for a restore).
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "processor/session/LiveModelWriter.h"

namespace
{
/** Whether a parameter at currentValue already holds the value, as it would store it: resending it tells the host
    of a change that changes nothing. */
bool holds (const juce::RangedAudioParameter& parameter, float currentValue, float normalisedValue)
{
    return parameter.convertFrom0to1 (currentValue) == parameter.convertFrom0to1 (normalisedValue);
}
} // namespace

float LiveModelWriter::valueOf (const juce::RangedAudioParameter& parameter) const
{
    if (heldMoves.has_value())
        for (auto move = heldMoves->rbegin(); move != heldMoves->rend(); ++move)
            if (move->parameter == &parameter)
                return move->normalisedValue;

    return parameter.getValue();
}

float LiveModelWriter::plainValueOf (const char* parameterId, const std::atomic<float>* raw) const
{
    if (heldMoves.has_value())
        if (auto* parameter = processor.parameters.getParameter (parameterId))
            return parameter->convertFrom0to1 (valueOf (*parameter));

    return raw != nullptr ? raw->load() : 0.0f;
}

void LiveModelWriter::tellParameterMove (juce::RangedAudioParameter& parameter, float normalisedValue, bool asGesture)
{
    if (heldMoves.has_value())
    {
        heldMoves->push_back ({ &parameter, normalisedValue, asGesture });
        return;
    }

    const juce::ScopedValueSetter<bool> moving (movingParameters, true);

    if (asGesture)
        parameter.beginChangeGesture();

    parameter.setValueNotifyingHost (normalisedValue);

    if (asGesture)
        parameter.endChangeGesture();
}

void LiveModelWriter::moveParameter (const char* parameterId, float normalisedValue)
{
    if (auto* parameter = processor.parameters.getParameter (parameterId);
        parameter != nullptr && ! holds (*parameter, valueOf (*parameter), normalisedValue))
        tellParameterMove (*parameter, normalisedValue, false);
}

void LiveModelWriter::moveGrooveParametersTo (const SongMode::Section& section)
{
    const juce::ScopedValueSetter<bool> moving (movingParameters, true);

    if (auto* speed = processor.parameters.getParameter ("speed"))
        moveParameter ("speed", speed->convertTo0to1 ((float) juce::jlimit (0, 4, section.speed)));

    moveParameter ("humanize", juce::jlimit (0.0f, 1.0f, section.humanize));
    moveParameter ("drift", juce::jlimit (0.0f, 1.0f, section.drift));
    moveParameter ("chaos", juce::jlimit (0.0f, 1.0f, section.chaos));
}

void LiveModelWriter::moveSectionSelectorToActiveSection()
{
    auto* selector = processor.sectionParameter;

    if (selector == nullptr)
        return;

    const auto index = juce::jmax (0, engine.getActiveSectionIndex());

    if (selector->valueToIndex (valueOf (*selector)) != index)
        tellParameterMove (*selector, selector->indexToValue (index), true);
}

void LiveModelWriter::moveSectionSelector (SelectorMove move)
{
    auto* selector = processor.sectionParameter;

    // An apply that may still be put back moves no host parameter: publishParameterMoves moves the selector once
    // it is kept.
    if (selector == nullptr || (move == SelectorMove::notifyingHost && heldMoves.has_value()))
        return;

    const auto value = selector->indexToValue (engine.getActiveSectionIndex());

    if (move == SelectorMove::quietly)
        selector->setValue (value);
    else if (selector->getValue() != value)
        selector->setValueNotifyingHost (value);
}

void LiveModelWriter::holdParameterMoves()
{
    jassert (! heldMoves.has_value());
    heldMoves.emplace();
}

std::vector<LiveModelWriter::HeldParameterMove> LiveModelWriter::takeHeldParameterMoves()
{
    auto moves = std::move (heldMoves).value_or (std::vector<HeldParameterMove> {});
    heldMoves.reset();
    return moves;
}

void LiveModelWriter::publishParameterMoves (const std::vector<HeldParameterMove>& moves)
{
    jassert (! heldMoves.has_value());

    for (const auto& move : moves)
        if (! holds (*move.parameter, move.parameter->getValue(), move.normalisedValue))
            tellParameterMove (*move.parameter, move.normalisedValue, move.asGesture);

    // The section operations leave the selector to this while moves are held.
    moveSectionSelectorToActiveSection();
}
