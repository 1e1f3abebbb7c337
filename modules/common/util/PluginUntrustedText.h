// Text that comes from outside the program (files, state blocks) made a string only as
// well-formed UTF-8; file names keep their bytes through pathFromBytes instead. JUCE's strings
// hold whatever bytes they are given, and its conversions size a copy by decoding the text but
// copy its bytes: an overlong form of zero, a byte that starts no sequence or one cut short
// makes the copy overrun its buffer.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace PluginUntrustedText
{
/** True when the bytes are well-formed UTF-8: every sequence complete, in its shortest form,
    no surrogate and nothing beyond U+10FFFF, and no byte that can start no sequence (0xC0,
    0xC1, 0xF5 to 0xFF) or that continues none. */
bool isWellFormedUtf8 (const char* bytes, std::size_t size);

/** The offset of the first byte that is not part of a well-formed UTF-8 sequence (as
    isWellFormedUtf8 judges them), or `size` when there is none. */
std::size_t firstMalformedByte (const char* bytes, std::size_t size);

/** The text of the bytes up to the first zero byte, every malformed part replaced by U+FFFD
    (one for each longest part that could have begun a well-formed sequence, else one per byte). */
juce::String fromUtf8 (const char* bytes, std::size_t size);

/** Where fromFileBytes stops reading a file's bytes as UTF-8: the offset of the first malformed
    byte after the optional UTF-8 mark and before the first zero byte; `size` when there is none
    or the bytes begin with a UTF-16 mark. */
std::size_t firstMalformedFileByte (const void* bytes, std::size_t size);

/** The text of a file's bytes, as the toolkit reads a file: UTF-16 after its byte-order mark
    (pairs of surrogates joined, a lone one replaced by U+FFFD), else UTF-8 after its optional
    mark when well-formed, else Windows-1252, one character per byte. */
juce::String fromFileBytes (const void* bytes, std::size_t size);
} // namespace PluginUntrustedText
