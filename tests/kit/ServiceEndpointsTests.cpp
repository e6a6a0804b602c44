#include "kit/services/ExternalLinks.h"
#include "kit/services/ServiceEndpoints.h"
#include "support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

namespace
{
using ambrel::ServiceEndpoints;

TEST (ServiceEndpoints, TheEnvironmentChoosesTheBaseAndOnlySafeBasesAreUsed)
{
    struct Case
    {
        const char* environment;
        const char* base; // empty: the service is off
    };

    const Case cases[] = {
        { "https://api.ambrel.example", "https://api.ambrel.example" },
        { "  https://api.ambrel.example/v1/  ", "https://api.ambrel.example/v1" },
        { "HTTPS://API.example:8443", "HTTPS://API.example:8443" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "http://localhost:8080/", "http://localhost:8080" },
        { "http://[::1]:9000", "http://[::1]:9000" },
        { "http://127.1.2.3", "http://127.1.2.3" },
        { "http://api.ambrel.example", "" }, // plain http to another host
        { "http://127.0.0.1.example.com", "" },
        { "http://localhost.example.com", "" },
        { "http://128.0.0.1", "" },
        { "ftp://api.ambrel.example", "" },
        { "file:///etc/passwd", "" },
        { "https://user:secret@api.ambrel.example", "" },
        { "http://evil.example@127.0.0.1", "" },
        { "https://api.ambrel.example/?x=1", "" },
        { "https://api.ambrel.example/#top", "" },
        { "https://api.ambrel.example/a b", "" },
        { "https://", "" },
        { "https://:443", "" },
        { "https://host:99999", "" },
        { "https://host:", "" },
        { "api.ambrel.example", "" },
        { "https://api.ambrel.example/k\xE0-kit", "" }, // not UTF-8
        { "https://\xC0"
          "api.ambrel.example",
          "" },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        const ScopedEnvironmentVariable base (ServiceEndpoints::environmentVariable, c.environment);
        EXPECT_EQ (ServiceEndpoints::getBaseUrl(), juce::String (c.base)) << c.environment;
        const auto expectedUrl = juce::String (c.base).isEmpty() ? juce::String() : juce::String (c.base) + "/terms";
        EXPECT_EQ (ServiceEndpoints::makeUrl (ServiceEndpoints::termsPath), expectedUrl) << c.environment;
    }
}

TEST (ServiceEndpoints, LinksAndRequestAddressesAreJudgedByScheme)
{
    EXPECT_TRUE (ServiceEndpoints::isHttpsUrl ("https://example.com/download?v=1.2"));
    EXPECT_FALSE (ServiceEndpoints::isHttpsUrl ("http://example.com/"));
    EXPECT_FALSE (ServiceEndpoints::isHttpsUrl ("http://127.0.0.1/"));
    EXPECT_FALSE (ServiceEndpoints::isHttpsUrl ("javascript:alert(1)"));
    EXPECT_FALSE (ServiceEndpoints::isHttpsUrl ("https://example.com/\n--help"));
    EXPECT_FALSE (ServiceEndpoints::isHttpsUrl ("https://a@example.com/"));
    EXPECT_FALSE (ServiceEndpoints::isHttpsUrl ("-https://example.com"));

    EXPECT_TRUE (ServiceEndpoints::isAcceptedServiceUrl ("http://127.0.0.1:1234/api/plugin-support"));
    EXPECT_FALSE (ServiceEndpoints::isAcceptedServiceUrl ("http://10.0.0.1/api/plugin-support"));

    EXPECT_EQ (ServiceEndpoints::getHost ("http://[::1]:80/x"), "::1");
    EXPECT_EQ (ServiceEndpoints::getHost ("https://LocalHost/x"), "localhost");
    EXPECT_EQ (ServiceEndpoints::getHost ("mailto:someone@example.com"), "");
}

TEST (ExternalLinks, OnlyHttpsLinksAreOpened)
{
    // Refused before any program starts.
    for (const auto* link : { "http://example.com",
                              "file:///etc/passwd",
                              "javascript:alert(1)",
                              "",
                              "--version",
                              "https://user@example.com" })
        EXPECT_FALSE (ambrel::openHttpsLink (link)) << link;
}
} // namespace
