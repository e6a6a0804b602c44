/*
 * Checks the syntax-only validator against strict JSON: it must accept valid text of any size,
 * including a number beyond 64-bit range and deep nesting, and reject each form the standard
 * forbids.
 */
#include "model/JsonSyntax.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The size is passed with the pointer, so the check covers exactly the string's bytes.
bool isJson (const std::string& text) { return Pimbra::isJsonText (text.data(), text.size()); }

TEST (JsonSyntax, TellsValidJsonOfAnySizeFromTextThatIsNoJson)
{
    // Nesting 200000 arrays deep would exhaust the stack of a recursive check. The test expects
    // this text to pass, and the same text less its last bracket to fail.
    const auto deep = std::string (200000, '[') + std::string (200000, ']');

    struct Case
    {
        std::string text;
        bool isJson;
    };

    // Rejected cases cover empty and trailing text, a trailing comma, single quotes, a leading
    // zero, incomplete numbers and escapes, a raw tab inside a string, a misspelled literal and
    // unclosed containers.
    const Case cases[] = {
        { "{}", true },
        { " \r\n\t[ ] ", true },
        { "{\"a\": [1, -0.5e+3, \"x\\u00e9\\n\", true, false, null, {}], \"\": {\"b\": 2}}", true },
        { "18446744073709551616", true },
        { "\"text\"", true },
        { deep, true },
        { "", false },
        { "{\"a\": 1} trailing", false },
        { "{\"a\": 1}}", false },
        { "[1, 2,]", false },
        { "{\"a\" 1}", false },
        { "{'a': 1}", false },
        { "{\"a\": 01}", false },
        { "[-]", false },
        { "[1.]", false },
        { "[1e]", false },
        { "[\"\\x\"]", false },
        { "[\"\\u12\"]", false },
        { "[\"a\tb\"]", false },
        { "[tru]", false },
        { "{\"a\": 1", false },
        { deep.substr (0, deep.size() - 1), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isJson (c.text), c.isJson) << c.text.substr (0, 60);
}
} // namespace
