#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{
/** True when the bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no UTF-16 surrogates, nothing
    above U+10FFFF) and hold no zero byte, which would cut the framework's strings short. Any thread; no
    allocation. */
bool isValidUtf8 (const char* bytes, size_t numBytes);

/** The same check of a string's own bytes (up to its terminating zero). The framework copies bytes into a
    string without checking them, and steps over a malformed sequence differently from what a byte-wise
    reader sees, so every guard checks its text with this before walking it. */
bool isValidUtf8 (const juce::String& text);

/** What a leading byte-order mark means to a reader. */
enum class ByteOrderMarks
{
    honour, ///< a UTF-8 mark is removed; a UTF-16 mark (either order) makes the rest read as UTF-16
    keep ///< the bytes are UTF-8 as they stand; a UTF-8 mark stays in the text as U+FEFF
};

/** Turns bytes from outside (a file, a host's state chunk, the clipboard, a request) into text, once, before
    any guard or parser sees them. Returns false, with text empty, when the bytes are not valid text: malformed
    UTF-8 (or, behind a UTF-16 mark, an odd length or an unpaired surrogate) or a zero character. Empty input,
    or input that is only a byte-order mark, gives true and empty text. */
bool decodeOutsideText (const void* data, size_t numBytes, juce::String& text, ByteOrderMarks marks);

/** As above, for a whole block. */
bool decodeOutsideText (const juce::MemoryBlock& bytes, juce::String& text, ByteOrderMarks marks);
} // namespace Pimbra
