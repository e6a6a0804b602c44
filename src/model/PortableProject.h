#pragma once

#include "model/SectionedProject.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

/** The strict portable project form: the JSON an outside tool reads and writes and that project
    files carry. It holds sections, groove settings and 16-step rows only, never output routing.

    Every function works only on its arguments, keeps no state and may run on any thread (in practice
    the message thread). Validators return ok or a failure carrying the first failing check's message.
*/
namespace PortableProject
{
/** Sections a portable project holds: 1 to this many. */
constexpr int maxSections = 32;

/** Patterns in one section's "sequence": 1 to this many. */
constexpr int maxPatternsPerSection = 16;

/** Steps of every portable row, a bracketed group counting as one. */
constexpr int stepsPerRow = 16;

/** Longest section or pattern name, in UTF-8 bytes. */
constexpr int maxNameBytes = 256;

/** Longest row text accepted by the strict step counter, in bytes. */
constexpr int maxRowBytes = 256;

/** Largest group between "[" and "]", in characters. */
constexpr int maxGroupCharacters = 9;

/** The member names that carry output routing; refused as a member name at any depth
        (exact, case-sensitive). */
const juce::StringArray& getRoutingKeys();

/** Full validation of a portable project: an object, no routing key anywhere, the strict
        schema (validateStrict), then the ordinary project parser over the project's JSON text,
        whose message is passed on unchanged. Reads nothing else and changes nothing. */
juce::Result validatePortableProject (const juce::var& project);

/** validatePortableProject that also gives the project as the ordinary parser read it (empty on failure),
        for the one apply that checks and stores it. */
juce::Result readPortableProject (const juce::var& project, SongMode::SectionedProject& read);

/** The strict schema checks alone, in their fixed order: root members, section count, active
        index, then each section with all of its patterns before the next section. */
juce::Result validateStrict (const juce::var& project);

/** True when any object at any depth of the value (inside arrays and inside members that are
        otherwise refused included) has a member named like a routing key. Iterative, so the depth of
        the value is bounded only by memory; an object or array reachable twice is searched once, so
        a value that refers to itself still ends. */
bool containsRoutingKeys (const juce::var& value);

/** The number of steps of a strict step-row text (UTF-8 bytes), or -1 when the text breaks a strict
        rule (over 256 bytes, a character outside the strict set, an empty, unterminated, nested or
        over-long group, a digit inside a group, a stray "]"). An empty text gives 0. */
int countStrictSteps (const std::string& rowText);

/** True when the value is a property object whose every member name is one of the allowed names
        (exact, case-sensitive); an object without members gives true; arrays, strings, numbers and
        void give false. The same helper as the model's other strict readers use. */
bool hasOnlyAllowedKeys (const juce::var& value, const juce::StringArray& allowedNames);

/** Ok when the object has the member and its value is a JSON integer (32 or 64 bits; no fraction,
        exponent, boolean or text) from 0 to maximum inclusive. Otherwise a failure
        "<memberName> must be an integer from 0 to <maximum>." for a missing member, a value of
        another type and an out-of-range value alike. */
juce::Result checkIntegerField (const juce::var& object, const char* memberName, int64_t maximum);
} // namespace PortableProject
