/*
 * Validates and builds the web service's addresses. parseAddress splits a URL into a lower-cased
 * scheme and host plus the rest of the address, and marks it valid only after every check passes;
 * isAcceptedServiceUrl, isHttpsUrl, getHost and getBaseUrl all work from that one result.
 * getBaseUrl takes the build default or the environment's value, trims it and drops trailing
 * slashes. It keeps the result only when it parses with no query or fragment and passes
 * isAcceptedServiceUrl; makeUrl and getTermsUrl build on it. Nothing is cached, so every call
 * reads the environment again.
 */
#include "kit/services/ServiceEndpoints.h"

#include "model/OutsideText.h"
#include "model/WhiteSpace.h"

#include <cstdlib>
#include <cstring>

#ifndef PIMBRA_SERVICE_BASE_URL
#define PIMBRA_SERVICE_BASE_URL ""
#endif

namespace ambrel
{

namespace
{
    // The result of parseAddress. Text fields may be partly filled when valid is false, so callers
    // read them only after checking valid.
    struct ParsedAddress
    {
        juce::String scheme; // lower-case
        juce::String host; // lower-case, IPv6 without brackets
        juce::String rest; // path, query and fragment
        bool valid = false;
    };

    bool hasUnsafeCharacters (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            // Space, every code point below it, the delete character, and the quote,
            // angle-bracket, backslash and backtick characters each reject the whole address.
            if (c <= 0x20 || c == 0x7f || c == '\\' || c == '"' || c == '<' || c == '>' || c == '`')
                return true;
        }

        return false;
    }

    bool isPortText (const juce::String& port)
    {
        // Accepts 1 to 65535 written in at most five digits: "8080" passes, while "0", "65536" and
        // "+80" fail.
        return port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789")
               && juce::isPositiveAndBelow (port.getIntValue(), 65536) && port.getIntValue() > 0;
    }

    ParsedAddress parseAddress (const juce::String& url)
    {
        ParsedAddress parsed;

        if (url.isEmpty() || hasUnsafeCharacters (url))
            return parsed;

        const auto schemeEnd = url.indexOf ("://");

        if (schemeEnd <= 0)
            return parsed;

        parsed.scheme = url.substring (0, schemeEnd).toLowerCase();

        if (parsed.scheme != "https" && parsed.scheme != "http")
            return parsed;

        const auto afterScheme = url.substring (schemeEnd + 3);
        auto authorityEnd = afterScheme.indexOfAnyOf ("/?#");

        if (authorityEnd < 0)
            authorityEnd = afterScheme.length();

        const auto authority = afterScheme.substring (0, authorityEnd);
        parsed.rest = afterScheme.substring (authorityEnd);

        // A user-info part can make an address read as one host and go to another.
        if (authority.isEmpty() || authority.containsChar ('@'))
            return parsed;

        juce::String port;

        if (authority.startsWithChar ('['))
        {
            const auto close = authority.indexOfChar (']');

            // close < 2 rejects "[]" and a missing closing bracket, so at least one character sits
            // inside the brackets; "[::1]:8080" gives host "::1" and port "8080".
            if (close < 2)
                return parsed;

            parsed.host = authority.substring (1, close);
            const auto afterHost = authority.substring (close + 1);

            if (afterHost.isNotEmpty())
            {
                if (! afterHost.startsWithChar (':'))
                    return parsed;

                port = afterHost.substring (1);

                if (! isPortText (port))
                    return parsed;
            }

            if (! parsed.host.containsOnly ("0123456789abcdefABCDEF:."))
                return parsed;
        }
        else
        {
            // Only the first colon splits host from port, so "a:1:2" fails because "1:2" is not
            // port text.
            const auto colon = authority.indexOfChar (':');
            parsed.host = colon >= 0 ? authority.substring (0, colon) : authority;

            if (colon >= 0 && ! isPortText (authority.substring (colon + 1)))
                return parsed;

            if (parsed.host.isEmpty() || parsed.host.containsAnyOf ("[]:%"))
                return parsed;
        }

        parsed.host = parsed.host.toLowerCase();
        parsed.valid = true;
        return parsed;
    }

    bool isLoopbackIpv4 (const juce::String& host)
    {
        juce::StringArray parts;
        parts.addTokens (host, ".", {});

        if (parts.size() != 4)
            return false;

        for (const auto& part : parts)
            if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
                return false;

        return parts[0] == "127";
    }
} // namespace

juce::String ServiceEndpoints::getBuildDefaultBaseUrl() { return PIMBRA_SERVICE_BASE_URL; }

juce::String ServiceEndpoints::getBaseUrl()
{
    juce::String base = getBuildDefaultBaseUrl();

    // A variable that is set replaces the build default even when it is empty, which leaves
    // nothing to parse and so turns the service off.
    if (const char* fromEnvironment = std::getenv (environmentVariable))
    {
        // Bytes that are not UTF-8 name no address, and the framework's strings must never hold them.
        if (! Pimbra::isValidUtf8 (fromEnvironment, std::strlen (fromEnvironment)))
            return {};

        base = juce::String::fromUTF8 (fromEnvironment);
    }

    base = Pimbra::trimWhiteSpace (base);

    while (base.endsWithChar ('/'))
        base = base.dropLastCharacters (1);

    const auto parsed = parseAddress (base);

    // A base is a place, not a request: it carries no query or fragment of its own.
    if (! parsed.valid || parsed.rest.containsAnyOf ("?#") || ! isAcceptedServiceUrl (base))
        return {};

    return base;
}

juce::String ServiceEndpoints::makeUrl (const juce::String& path)
{
    const auto base = getBaseUrl();
    return base.isEmpty() ? juce::String() : base + path;
}

juce::String ServiceEndpoints::getTermsUrl()
{
    const auto serviceTerms = makeUrl (termsPath);
    // An http loopback base is accepted for requests but not for links, so in that case the terms
    // page comes from the website.
    return isHttpsUrl (serviceTerms) ? serviceTerms : juce::String (websiteUrl) + termsPath;
}

bool ServiceEndpoints::isAcceptedServiceUrl (const juce::String& url)
{
    const auto parsed = parseAddress (url);

    if (! parsed.valid)
        return false;

    return parsed.scheme == "https" || isLoopbackHost (parsed.host);
}

bool ServiceEndpoints::isHttpsUrl (const juce::String& url)
{
    const auto parsed = parseAddress (url);
    return parsed.valid && parsed.scheme == "https";
}

juce::String ServiceEndpoints::getHost (const juce::String& url)
{
    const auto parsed = parseAddress (url);
    return parsed.valid ? parsed.host : juce::String();
}

bool ServiceEndpoints::isLoopbackHost (const juce::String& host)
{
    const auto lower = host.toLowerCase();
    // The comparison is lower-cased, so "LOCALHOST" counts. "[::1]" with brackets does not match,
    // because parseAddress hands on hosts without their brackets.
    return lower == "localhost" || lower == "::1" || isLoopbackIpv4 (lower);
}

} // namespace ambrel
