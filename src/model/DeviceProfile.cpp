#include "model/DeviceProfile.h"

#include "model/InstrumentTables.h"
#include "model/JsonHelpers.h"

namespace
{
const juce::Identifier idKey ("id");
const juce::Identifier nameKey ("name");
const juce::Identifier vendorKey ("vendor");
const juce::Identifier descriptionKey ("description");
const juce::Identifier globalChannelKey ("global_channel");
const juce::Identifier instrumentsKey ("instruments");
const juce::Identifier notesKey ("notes");
const juce::Identifier labelsKey ("labels");
const juce::Identifier defaultIndexKey ("default_index");
const juce::Identifier channelKey ("channel");

/** The text form of a property. An object's text form would be its memory address, which differs from run
    to run, so objects read as empty text instead.
*/
juce::String textOf (const juce::var& value)
{
    if (Pimbra::isJsonObject (value))
        return {};

    return value.toString();
}

int clampChannel (int channel) { return juce::jlimit (1, 16, channel); }

juce::var toVar (const std::string& utf8) { return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()); }

InstrumentMapping readMapping (const juce::var& value, int globalChannel)
{
    // A value that is not an object finds nothing below: getMember gives void for it.
    const auto notes = Pimbra::getMember (value, notesKey);
    const auto labels = Pimbra::getMember (value, labelsKey);
    const auto* noteList = notes.getArray();
    const auto* labelList = labels.getArray();

    InstrumentMapping mapping;
    mapping.defaultIndex = Pimbra::varToIntSaturated (Pimbra::getMember (value, defaultIndexKey));

    const auto channelValue = Pimbra::getMember (value, channelKey);
    const auto channel = channelValue.isVoid() ? globalChannel : Pimbra::varToIntSaturated (channelValue);
    mapping.channel = channel < 1 ? globalChannel : juce::jmin (16, channel);

    if (noteList != nullptr)
    {
        for (int i = 0; i < noteList->size(); ++i)
        {
            NoteOption option;
            option.note = Pimbra::varToIntSaturated (noteList->getReference (i));
            const auto label = labelList != nullptr && labelList->size() > i ? textOf (labelList->getReference (i))
                                                                             : DeviceProfile::noteName (option.note);
            option.label = label.toStdString();
            option.isDefault = i == mapping.defaultIndex;
            mapping.notes.push_back (std::move (option));
        }
    }

    return mapping;
}

juce::var mappingToJson (const InstrumentMapping& mapping)
{
    juce::Array<juce::var> notes, labels;

    for (const auto& option : mapping.notes)
    {
        notes.add (option.note);
        labels.add (toVar (option.label));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty (notesKey, notes);
    object->setProperty (labelsKey, labels);
    object->setProperty (defaultIndexKey, mapping.defaultIndex);
    object->setProperty (channelKey, clampChannel (mapping.channel));
    return juce::var (object);
}
} // namespace

DeviceProfile DeviceProfile::fromJson (const juce::var& json)
{
    DeviceProfile profile;
    profile.id = textOf (Pimbra::getMember (json, idKey));
    profile.name = textOf (Pimbra::getMember (json, nameKey));
    profile.vendor = textOf (Pimbra::getMember (json, vendorKey));
    profile.description = textOf (Pimbra::getMember (json, descriptionKey));

    const auto globalChannelValue = Pimbra::getMember (json, globalChannelKey);
    const auto globalChannel =
        globalChannelValue.isVoid() ? 1 : clampChannel (Pimbra::varToIntSaturated (globalChannelValue));

    if (auto* instruments = Pimbra::getMember (json, instrumentsKey).getDynamicObject())
    {
        for (const auto& property : instruments->getProperties())
        {
            const auto code = Pimbra::instrumentCodeToIndex.find (property.name.toString().toStdString());

            if (code == Pimbra::instrumentCodeToIndex.end())
                continue;

            // A later alias or repeat of the same row replaces the earlier mapping whole.
            profile.instruments[code->second] = readMapping (property.value, globalChannel);
        }
    }

    return profile;
}

juce::var DeviceProfile::toJson() const
{
    auto* instrumentsObject = new juce::DynamicObject();

    for (const auto& [row, mapping] : instruments)
    {
        const auto code = Pimbra::instrumentCode (row);

        if (! code.empty())
            instrumentsObject->setProperty (juce::Identifier (code.c_str()), mappingToJson (mapping));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty (idKey, id);
    object->setProperty (nameKey, name);
    object->setProperty (vendorKey, vendor);
    object->setProperty (descriptionKey, description);
    object->setProperty (instrumentsKey, juce::var (instrumentsObject));
    return juce::var (object);
}

juce::String DeviceProfile::toJsonText() const { return juce::JSON::toString (toJson(), false, 15); }

const InstrumentMapping* DeviceProfile::findMapping (int row) const
{
    const auto found = instruments.find (row);
    return found != instruments.end() ? &found->second : nullptr;
}

InstrumentMapping* DeviceProfile::findMapping (int row)
{
    const auto found = instruments.find (row);
    return found != instruments.end() ? &found->second : nullptr;
}

juce::String DeviceProfile::noteName (int note)
{
    static const char* const pitchNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    if (note < 0 || note > 127)
        return {};

    return juce::String (pitchNames[note % 12]) + juce::String (note / 12 - 2);
}

juce::String DeviceProfile::routingSignature() const
{
    const auto json = toJson();
    const auto instrumentsJson = json.getProperty (instrumentsKey, {});

    if (auto* object = instrumentsJson.getDynamicObject())
        for (auto& property : object->getProperties())
            if (auto* mapping = property.value.getDynamicObject())
                mapping->removeProperty (channelKey);

    return juce::JSON::toString (instrumentsJson, false, 15);
}
