/*
 * Turns a project value into a canonical JSON tree, its text and a SHA-256 content revision.
 * canonicalise copies the value with each object's members sorted by name and refuses what JSON
 * cannot hold. writesSameJson decides whether two such trees would be written as identical text.
 * makeMcpSnapshot combines them, reusing a known snapshot's text and revision when the trees
 * match, so unchanged content keeps its revision without being written and hashed again.
 */
#include "kit/bridge/McpCanonicalJson.h"

#include "model/JsonHelpers.h"
#include "model/JsonTextWriter.h"
#include "model/Sha256.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ambrel
{

namespace
{
    // The framework's parser nests no deeper than the guard allows, but a project handed over by a callback
    // is not parsed text: a bound keeps a pathological value from exhausting the stack.
    constexpr int maxCanonicalDepth = 256;

    juce::Result canonicalise (const juce::var& value, juce::var& canonical, int depth)
    {
        // Depth starts at 0, so values nested up to 257 levels deep are accepted.
        if (depth > maxCanonicalDepth)
            return juce::Result::fail ("Project is nested too deeply");

        // Void is allowed and copied as it is below; undefined values, methods and binary data
        // have no JSON form.
        if (value.isUndefined() || value.isMethod() || value.isBinaryData())
            return juce::Result::fail ("Project contains a non-JSON value");

        // NaN and infinities are refused because JSON text cannot represent them.
        if (value.isDouble() && ! std::isfinite ((double) value))
            return juce::Result::fail ("Project contains a non-finite number");

        if (const auto* array = value.getArray())
        {
            juce::Array<juce::var> copy;
            copy.ensureStorageAllocated (array->size());

            for (const auto& element : *array)
            {
                juce::var canonicalElement;

                if (auto result = canonicalise (element, canonicalElement, depth + 1); result.failed())
                    return result;

                copy.add (canonicalElement);
            }

            canonical = juce::var (copy);
            return juce::Result::ok();
        }

        // Strings, bools, ints and void are copied unchanged.
        if (! value.isObject())
        {
            canonical = value;
            return juce::Result::ok();
        }

        auto* source = value.getDynamicObject();

        // An object that is not a DynamicObject has no members to walk.
        if (source == nullptr)
            return juce::Result::fail ("Project contains an unsupported object");

        const auto& properties = source->getProperties();
        std::vector<juce::Identifier> names;
        names.reserve ((size_t) properties.size());

        for (const auto& property : properties)
            names.push_back (property.name);

        // Sorting by the names' strings makes member order independent of insertion order: members
        // added as b then a come out as a, b.
        std::sort (names.begin(),
                   names.end(),
                   [] (const juce::Identifier& a, const juce::Identifier& b)
                   { return a.toString().compare (b.toString()) < 0; });

        juce::DynamicObject::Ptr copy (new juce::DynamicObject());

        for (const auto& name : names)
        {
            juce::var canonicalValue;

            if (auto result = canonicalise (properties[name], canonicalValue, depth + 1); result.failed())
                return result;

            copy->setProperty (name, canonicalValue);
        }

        canonical = juce::var (copy.get());
        return juce::Result::ok();
    }
} // namespace

juce::Result canonicaliseJson (const juce::var& value, juce::var& canonical)
{
    // Cleared first and set only on success, so a failure leaves canonical void, never half built.
    canonical = juce::var();
    juce::var result;

    if (auto outcome = canonicalise (value, result, 0); outcome.failed())
        return outcome;

    canonical = result;
    return juce::Result::ok();
}

bool writesSameJson (const juce::var& a, const juce::var& b)
{
    // Strings are tested first, so "1" never matches the number 1.
    if (a.isString() || b.isString())
        return a.isString() && b.isString() && a.toString() == b.toString();

    if (const auto* arrayA = a.getArray())
    {
        const auto* arrayB = b.getArray();

        if (arrayB == nullptr || arrayA->size() != arrayB->size())
            return false;

        for (int i = 0; i < arrayA->size(); ++i)
            if (! writesSameJson (arrayA->getReference (i), arrayB->getReference (i)))
                return false;

        return true;
    }

    if (a.isObject() || b.isObject())
    {
        auto* objectA = a.getDynamicObject();
        auto* objectB = b.getDynamicObject();

        // Members are compared by position, which finds equal objects only when both sides had
        // their names sorted by canonicalise.
        if (objectA == nullptr || objectB == nullptr || ! b.isObject() || b.isArray())
            return false;

        const auto& membersA = objectA->getProperties();
        const auto& membersB = objectB->getProperties();

        if (membersA.size() != membersB.size())
            return false;

        for (int i = 0; i < membersA.size(); ++i)
            if (membersA.getName (i) != membersB.getName (i)
                || ! writesSameJson (*membersA.getVarPointerAt (i), *membersB.getVarPointerAt (i)))
                return false;

        return true;
    }

    // Void matches only void and undefined only undefined.
    if (a.isVoid() || a.isUndefined() || b.isVoid() || b.isUndefined())
        return a.isVoid() == b.isVoid() && a.isUndefined() == b.isUndefined();

    if (a.isBool() || b.isBool())
        return a.isBool() && b.isBool() && (bool) a == (bool) b;

    // An int and an int64 holding the same number count as different.
    if (a.isInt() || a.isInt64())
        return a.isInt() == b.isInt() && a.isInt64() == b.isInt64() && (juce::int64) a == (juce::int64) b;

    if (a.isDouble())
    {
        // Bit for bit: 0.0 and -0.0 compare equal but are written differently.
        const auto x = (double) a, y = (double) b;
        // A double never matches a value of another type.
        return b.isDouble() && std::memcmp (&x, &y, sizeof (double)) == 0;
    }

    // Any other kind of value never matches.
    return false;
}

juce::String makeMcpJsonText (const juce::var& value) { return Pimbra::multiLineJsonText (value); }

juce::String makeContentRevision (const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    // getNumBytesAsUTF8 excludes the terminator, so only the text's own bytes are hashed.
    return Pimbra::sha256Hex (utf8.getAddress(), text.getNumBytesAsUTF8());
}

juce::Result makeMcpSnapshot (const juce::var& project,
                              const juce::String& notObjectMessage,
                              const juce::String& tooLargeMessage,
                              McpSnapshot& snapshot,
                              std::initializer_list<const McpSnapshot*> known)
{
    if (! Pimbra::isJsonObject (project))
        return juce::Result::fail (notObjectMessage);

    McpSnapshot made;

    if (auto result = canonicaliseJson (project, made.project); result.failed())
        return result;

    for (const auto* snapshotKnown : known)
    {
        // On a match the known text and revision are copied without measuring the text again
        // against the size limit.
        if (snapshotKnown != nullptr && ! snapshotKnown->isEmpty()
            && writesSameJson (made.project, snapshotKnown->project))
        {
            made.json = snapshotKnown->json;
            made.contentRevision = snapshotKnown->contentRevision;
            snapshot = made;
            return juce::Result::ok();
        }
    }

    made.json = makeMcpJsonText (made.project);

    // The limit applies to the UTF-8 byte count, not the number of characters.
    if (made.json.getNumBytesAsUTF8() > maxMcpProjectTextBytes)
        return juce::Result::fail (tooLargeMessage);

    made.contentRevision = makeContentRevision (made.json);
    // snapshot is assigned only on success; each failure above returns before touching it.
    snapshot = made;
    return juce::Result::ok();
}

} // namespace ambrel
