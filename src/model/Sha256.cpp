#include "model/Sha256.h"

#include <juce_cryptography/juce_cryptography.h>
#include <openssl/evp.h>

#include <memory>

namespace Pimbra
{
namespace
{
    struct DigestRelease
    {
        void operator() (EVP_MD* digest) const { EVP_MD_free (digest); }
    };

    /** libcrypto's SHA-256, looked up once: a lookup per call costs more than hashing a profile. Null when the
        library has none to give. */
    const EVP_MD* libraryDigest()
    {
        static const std::unique_ptr<EVP_MD, DigestRelease> digest { EVP_MD_fetch (nullptr, "SHA256", nullptr) };
        return digest.get();
    }
} // namespace

juce::String sha256Hex (const void* data, size_t numBytes)
{
    static const unsigned char nothing = 0; // an empty input may come without a buffer at all
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestBytes = 0;

    if (const auto* md = libraryDigest();
        md != nullptr && EVP_Digest (numBytes > 0 ? data : &nothing, numBytes, digest, &digestBytes, md, nullptr) == 1
        && digestBytes == 32)
        return juce::String::toHexString (digest, (int) digestBytes, 0);

    return juce::SHA256 (data, numBytes).toHexString();
}
} // namespace Pimbra
