#pragma once

// Text and bytes in the core of the programs, without the toolkit: the
// command programs write their frame before any of it is loaded. Text is
// UTF-16, unit for unit what the windows show (a lone surrogate included),
// so the setup tool hands it to its widgets and back without a change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using Text = std::u16string;
using TextView = std::u16string_view;
// Bytes as the system reads and writes them (file content, paths, frames).
using Bytes = std::string;
using BytesView = std::string_view;

// A byte that is no character (of code page 936 in a file, of UTF-8 in a file
// name) is kept as the lone surrogate kByteEscape + byte, so that a text read
// from the system goes back to exactly the same bytes.
inline constexpr char16_t kByteEscape = 0xDC00;
constexpr char16_t escapedByte(unsigned char byte)
{
    return static_cast<char16_t>(kByteEscape + byte);
}
// The trail byte of a pair that is no character may be ASCII, so every byte
// has its escape.
constexpr bool isByteEscape(char16_t unit)
{
    return unit >= kByteEscape && unit <= kByteEscape + 0xFF;
}
// Whether text[i] is an escaped byte: a lone escape, not the second half of a
// character beyond U+FFFF, which may lie in the escapes' range (U+20000 is
// D840 DC00).
constexpr bool isEscapedByteAt(TextView text, std::size_t i)
{
    return isByteEscape(text[i]) && !(i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF);
}

// The character that starts at `i` (a surrogate pair is one; a lone
// surrogate, such as an escaped byte, stands for itself); `i` moves past it.
char32_t nextCharacter(TextView text, std::size_t &i);
constexpr bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}
// Appends character `c`, as a pair beyond U+FFFF.
void appendCharacter(Text &text, char32_t c);

// Bytes below 0x80, one unit each.
Text fromAscii(BytesView ascii);
// Valid UTF-8 exactly; each byte of a sequence that is not valid becomes U+FFFD.
Text fromUtf8(BytesView utf8);
// The length of the valid UTF-8 sequence at `p` (of `left` bytes, at least
// one), with its code point; 0 when none starts there. Overlong forms,
// surrogates and values past U+10FFFF are not valid.
int utf8Sequence(const unsigned char *p, std::size_t left, char32_t *codePoint = nullptr);
// A lone surrogate becomes "?".
Bytes toUtf8(TextView text);

Text number(long long value);

bool isAscii(BytesView bytes);
bool isAscii(TextView text);

// The blanks that trimming removes: the toolkit's idea of a space character
// (tabs, line ends, the Unicode separators and U+0085), so that a setting
// trims the same here and in the setup tool's widgets.
bool isSpace(char16_t unit);
TextView trimmed(TextView text);

// Lowers A to Z only.
Text asciiLower(TextView text);

} // namespace platform
