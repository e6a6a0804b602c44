/*
 * Checks four things derived from a DeviceProfile. computeRevision is a lowercase hex digest of
 * the written text form: it moves with every written field and ignores the fields that are not
 * written. isRevisionString accepts exactly 64 hex digits in either letter case. toDescriptorJson
 * wraps the profile, minus its id, together with the id, the revision and the factory and active
 * flags. routingSignature follows notes, labels and defaults but not channels or the name. Every
 * test starts from a fresh smallProfile and alters a copy, so one change is compared against an
 * unchanged base.
 */
#include "model/DeviceProfile.h"

#include <gtest/gtest.h>

namespace
{
// Minimal profile with a single mapped row, index 0, holding one default option: note 36 labelled
// Kick, default index 0, channel 1. Every other field keeps its default, which for builtIn is
// true, as the descriptor test shows.
DeviceProfile smallProfile()
{
    DeviceProfile profile;
    profile.id = "kit";
    profile.name = "Kit";
    profile.instruments[0] = { { { 36, "Kick", true } }, 0, 1 };
    return profile;
}

// Property names of a JSON object, in the order its dynamic object holds them, so callers can
// compare key order exactly. Precondition: object holds a dynamic object, because the pointer from
// getDynamicObject is dereferenced directly.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    return keys;
}
} // namespace

TEST (DeviceProfileRevision, IsTheSha256OfTheTextForm)
{
    // Digest of the exact text form (CR LF line ends, two-space indents) worked out independently.
    EXPECT_EQ (smallProfile().computeRevision(), "cb4a6bc6d1f02552e98188c042e33965a5b7f4619ee00b5dc3fb6e39bd00588e");
}

TEST (DeviceProfileRevision, CoversTheWrittenFieldsOnly)
{
    const auto base = smallProfile();
    const auto baseRevision = base.computeRevision();

    // builtIn, fileName and an option's isDefault flag are not part of the written form, so
    // changing all three at once leaves the digest unchanged.
    auto factoryCopy = base;
    factoryCopy.builtIn = ! base.builtIn;
    factoryCopy.fileName = "other.json";
    factoryCopy.instruments[0].notes[0].isDefault = false;
    EXPECT_EQ (factoryCopy.computeRevision(), baseRevision);

    // A channel below 1 is written as 1, so channel 0 gives the same text as the base's channel 1
    // and therefore the same digest.
    auto clampedChannel = base;
    clampedChannel.instruments[0].channel = 0; // written as 1
    EXPECT_EQ (clampedChannel.computeRevision(), baseRevision);

    // Each lambda changes exactly one written field. The last one adds an empty mapping for row 1,
    // so even a row with no options counts. Every change must move the revision and still yield a
    // lowercase revision string.
    const std::function<void (DeviceProfile&)> changes[] = {
        [] (DeviceProfile& p) { p.id = "kit2"; },
        [] (DeviceProfile& p) { p.name = "Kit 2"; },
        [] (DeviceProfile& p) { p.vendor = "V"; },
        [] (DeviceProfile& p) { p.description = "D"; },
        [] (DeviceProfile& p) { p.instruments[0].notes[0].label = "Kick!"; },
        [] (DeviceProfile& p) { p.instruments[0].notes[0].note = 35; },
        [] (DeviceProfile& p) { p.instruments[0].defaultIndex = 1; },
        [] (DeviceProfile& p) { p.instruments[0].channel = 2; },
        [] (DeviceProfile& p) { p.instruments[1] = {}; },
    };

    for (const auto& change : changes)
    {
        auto changed = base;
        change (changed);
        const auto revision = changed.computeRevision();
        EXPECT_NE (revision, baseRevision);
        EXPECT_TRUE (DeviceProfile::isRevisionString (revision));
        EXPECT_EQ (revision, revision.toLowerCase());
    }
}

TEST (DeviceProfileRevision, RevisionStringForm)
{
    // 16 hex digits repeated four times gives 64 characters, the length of a SHA-256 digest
    // written in hex.
    const auto digits = juce::String::repeatedString ("0123456789abcdef", 4);

    // Cases: lower and upper case pass. One digit short (63) or one extra (65) fails. A non-hex
    // letter or a space at position 10 fails, and so does the empty string.
    const std::pair<juce::String, bool> cases[] = {
        { digits, true },
        { digits.toUpperCase(), true },
        { digits.substring (1), false },
        { digits + "0", false },
        { digits.replaceSection (10, 1, "g"), false },
        { digits.replaceSection (10, 1, " "), false },
        { {}, false },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (DeviceProfile::isRevisionString (text), expected) << text;
}

TEST (DeviceProfileDescriptor, ReportsTheProfileWithoutItsId)
{
    auto profile = smallProfile();
    profile.builtIn = false;

    // Passing the profile's own id marks the descriptor active. Setting builtIn to false above
    // makes isFactory false.
    const auto active = profile.toDescriptorJson ("kit");
    EXPECT_EQ (keysOf (active), juce::StringArray ({ "profileId", "revision", "isFactory", "isActive", "profile" }));
    EXPECT_EQ (active["profileId"].toString(), "kit");
    EXPECT_EQ (active["revision"].toString(), profile.computeRevision()) << "the revision is computed with the id";
    EXPECT_TRUE (active["isFactory"].isBool());
    EXPECT_FALSE ((bool) active["isFactory"]);
    EXPECT_TRUE ((bool) active["isActive"]);
    // The nested profile object holds only these four keys, so the id appears only as the
    // top-level profileId.
    EXPECT_EQ (keysOf (active["profile"]), juce::StringArray ({ "name", "vendor", "description", "instruments" }));

    // An active id that differs only in case does not count as active. With an empty active id,
    // smallProfile's default builtIn still reports isFactory true.
    EXPECT_FALSE ((bool) profile.toDescriptorJson ("KIT")["isActive"]) << "ids compare exactly";
    EXPECT_TRUE ((bool) smallProfile().toDescriptorJson ({})["isFactory"]);
}

TEST (DeviceProfileRoutingSignature, IgnoresChannelsOnly)
{
    auto base = smallProfile();
    // Row 3 gets two options with only the first marked default, so both a label and the default
    // index of a multi-option row can be varied.
    base.instruments[3] = { { { 37, "Rim", true }, { 39, "Clap", false } }, 0, 1 };

    auto channelsOnly = base;
    channelsOnly.instruments[0].channel = 10;
    channelsOnly.instruments[3].channel = 16;
    channelsOnly.name = "Renamed";
    EXPECT_EQ (channelsOnly.routingSignature(), base.routingSignature());

    auto relabelled = base;
    relabelled.instruments[3].notes[1].label = "Hand Clap";
    EXPECT_NE (relabelled.routingSignature(), base.routingSignature());

    auto otherDefault = base;
    otherDefault.instruments[3].defaultIndex = 1;
    EXPECT_NE (otherDefault.routingSignature(), base.routingSignature());

    // The signature text has no channel key at all, yet it does hold note names as quoted strings.
    EXPECT_FALSE (base.routingSignature().contains ("channel"));
    EXPECT_TRUE (base.routingSignature().contains ("\"D2\""));
}
