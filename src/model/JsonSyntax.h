#pragma once

#include <cstddef>

namespace Pimbra
{
/** True when the bytes are one JSON text as the standard (RFC 8259) defines it: one value with optional
    white space around it, whatever its size, nesting, numbers or member names. No limit of the JSON guard
    applies and nothing is parsed into values: this only tells valid JSON that the guard refuses from text
    that is no JSON at all. Linear in the size, with no recursion and no allocation beyond a stack of one bit
    per open level. Expects valid UTF-8 (control characters in strings are refused). Any thread. */
bool isJsonText (const char* bytes, size_t numBytes);
} // namespace Pimbra
