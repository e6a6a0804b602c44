#pragma once

#include <juce_core/juce_core.h>

namespace ambrel
{

/** Where the maker's web service lives: one base URL for the update document, the usage heartbeat, support
    messages and the terms page.

    The build gives a default (the CMake cache variable PIMBRA_SERVICE_BASE_URL); the environment variable
    AMBREL_SERVICE_BASE_URL, when present, replaces it at run time (present and empty turns the service off).
    A base is accepted only as https, or as plain http to a loopback host (localhost, 127.x.x.x, [::1]); any
    other scheme, a user-info part ("user@host"), a query, a fragment, white space or control characters turn
    the service off, which every client treats as an empty endpoint: nothing is sent. Any thread.
*/
struct ServiceEndpoints
{
    static constexpr const char* environmentVariable = "AMBREL_SERVICE_BASE_URL";

    static constexpr const char* updateDocumentPath = "/api/updates/pimbra.json";
    static constexpr const char* heartbeatPath = "/api/telemetry/heartbeat";
    static constexpr const char* supportPath = "/api/plugin-support";
    static constexpr const char* termsPath = "/terms";

    /** The maker's website, where the terms page is found when the service has no https address. */
    static constexpr const char* websiteUrl = "https://ambrel.com";

    /** The terms page: the service's when its base is https, else the website's (links open only as https). */
    static juce::String getTermsUrl();

    /** The accepted base URL without a trailing "/", or empty when the service is off. Reads the environment
        on every call. */
    static juce::String getBaseUrl();

    /** The base URL followed by path (which starts with "/"); empty when the service is off. */
    static juce::String makeUrl (const juce::String& path);

    /** True for an address web requests may go to: https, or http to a loopback host; a host is present, no
        user-info, no white space or control characters. */
    static bool isAcceptedServiceUrl (const juce::String& url);

    /** True for an https address with a host, no user-info and no white space or control characters: the
        only kind of link the plug-in opens or keeps from the web service. */
    static bool isHttpsUrl (const juce::String& url);

    /** The host part of an http or https address, lower-cased (an IPv6 address without its brackets); empty
        when the address has none or is not http(s). */
    static juce::String getHost (const juce::String& url);

    /** localhost, 127.0.0.0/8 written as four decimal numbers, or ::1. */
    static bool isLoopbackHost (const juce::String& host);

    /** The base URL the build was configured with (before the environment is asked). */
    static juce::String getBuildDefaultBaseUrl();
};

} // namespace ambrel
