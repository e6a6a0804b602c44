#pragma once

#include "model/DeviceProfileStore.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** Payloads and answers of the output-profile operations, for the tests that drive them. */
namespace ProfileRequests
{
inline constexpr const char* list = "pimbra_list_output_profiles";
inline constexpr const char* get = "pimbra_get_output_profile";
inline constexpr const char* validate = "pimbra_validate_output_profile";
inline constexpr const char* create = "pimbra_create_output_profile";
inline constexpr const char* update = "pimbra_update_output_profile";
inline constexpr const char* deleteProfile = "pimbra_delete_output_profile";
inline constexpr const char* setActive = "pimbra_set_active_output_profile";

/** A JSON object with the members in the given order. */
inline juce::var object (std::vector<std::pair<juce::String, juce::var>> members)
{
    auto* result = new juce::DynamicObject();

    for (auto& [name, value] : members)
        result->setProperty (name, value);

    return juce::var (result);
}

/** A profile object in the strict form the bridge accepts: row i plays firstNote + i on the channel. */
inline juce::var profileJson (const juce::String& name, int firstNote = 40, int channel = 1)
{
    const char* codes[] = { "BD", "SN", "D1", "D2", "CH", "OH" };
    auto* instruments = new juce::DynamicObject();

    for (int row = 0; row < 6; ++row)
        instruments->setProperty (codes[row],
                                  object ({ { "notes", juce::Array<juce::var> { firstNote + row } },
                                            { "labels", juce::Array<juce::var> { "Pad " + juce::String (row) } },
                                            { "default_index", 0 },
                                            { "channel", channel } }));

    return object (
        { { "name", name }, { "vendor", "Tests" }, { "description", "" }, { "instruments", juce::var (instruments) } });
}

/** What one operation answered. */
struct Answer
{
    juce::Result result = juce::Result::ok();
    juce::var payload;
    juce::String errorCode;
    bool contentChanged = false;

    juce::var operator[] (const char* key) const { return payload.getProperty (key, {}); }
};

/** The user file of a profile id in the profiles folder. */
inline juce::File profileFile (const juce::String& id)
{
    return DeviceProfileStore::getProfilesFolder().getChildFile (id + ".json");
}

/** Writes a raw profile file into the profiles folder, as another program would. */
inline void writeProfileFile (const juce::String& fileName, const juce::String& text)
{
    const auto folder = DeviceProfileStore::getProfilesFolder();
    folder.createDirectory();
    folder.getChildFile (fileName).replaceWithText (text);
}
} // namespace ProfileRequests
