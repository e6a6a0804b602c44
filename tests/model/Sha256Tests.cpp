#include "model/Sha256.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

// Project files, bridge snapshots and profile revisions are compared by these digests with ones the framework's
// hash made (stored in saved states and answered to the assistant), so the two must never differ.
TEST (Sha256, GivesTheFrameworksDigestForEveryLengthAroundTheBlockEdges)
{
    EXPECT_EQ (Pimbra::sha256Hex ("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (Pimbra::sha256Hex (juce::MemoryBlock().getData(), 0), Pimbra::sha256Hex ("", 0)); // no buffer
    EXPECT_EQ (Pimbra::sha256Hex ("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    juce::Random random (42);
    juce::MemoryBlock bytes (4 * 1024 * 1024 + 77);

    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);

    for (size_t length = 0; length <= 200; ++length)
        EXPECT_EQ (Pimbra::sha256Hex (bytes.getData(), length), juce::SHA256 (bytes.getData(), length).toHexString())
            << length;

    EXPECT_EQ (Pimbra::sha256Hex (bytes.getData(), bytes.getSize()), juce::SHA256 (bytes).toHexString());
}
