/*
 * Converts between UTF-8, ASCII and UTF-16 and classifies, trims and lowers text, with no state
 * kept between calls. Decoding runs each sequence through utf8Sequence() and appendCharacter(),
 * which splits large code points into pairs; encoding joins the pairs again through
 * nextCharacter(). A lone surrogate passes through those two helpers unchanged and is replaced
 * only when toUtf8() writes it.
 */
#include "platform/text/text.h"

#include <algorithm>

namespace platform {

Text fromAscii(BytesView ascii)
{
    // Each char is widened as it stands. Where char is signed, 0x80 would become 0xFF80, so
    // callers check with isAscii() first.
    return Text(ascii.begin(), ascii.end());
}

int utf8Sequence(const unsigned char *p, std::size_t left, char32_t *codePoint)
{
    const unsigned char b = p[0];
    if (b < 0x80) {
        if (codePoint)
            *codePoint = b;
        return 1;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF, so
    // none of them is a lead byte.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, value = b & 0x1F, minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, value = b & 0x0F, minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, value = b & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < static_cast<std::size_t>(length))
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        // Each trail byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
        value = (value << 6) | (p[k] & 0x3F);
    }
    // The minimum catches overlong forms the lead byte lets through: E0 80 80 gives 0, below
    // 0x800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    if (codePoint)
        *codePoint = value;
    return length;
}

char32_t nextCharacter(TextView text, std::size_t &i)
{
    const char32_t u = text[i++];
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The second unit is consumed only when it
    // completes the pair.
    if (u >= 0xD800 && u <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        return 0x10000 + ((u - 0xD800) << 10) + (text[i++] - 0xDC00);
    return u;
}

void appendCharacter(Text &text, char32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        text.push_back(static_cast<char16_t>(c));
    }
}

Text fromUtf8(BytesView utf8)
{
    Text text;
    text.reserve(utf8.size());
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t value = 0;
        const int length = utf8Sequence(p + i, utf8.size() - i, &value);
        if (length == 0) {
            text.push_back(u'\uFFFD');
            // Moves on by one byte only, so that a good character after a broken sequence is kept:
            // E4 B8 41 gives two U+FFFD and then "A".
            ++i;
            continue;
        }
        appendCharacter(text, value);
        i += static_cast<std::size_t>(length);
    }
    return text;
}

Bytes toUtf8(TextView text)
{
    Bytes bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t u = nextCharacter(text, i);
        // Tested before the length is chosen, or a lone surrogate would be written as three bytes
        // that utf8Sequence() rejects.
        if (isSurrogate(u)) {
            bytes.push_back('?');
            continue;
        }
        if (u < 0x80) {
            bytes.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (u >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | (u >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (u >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return bytes;
}

Text number(long long value)
{
    const std::string digits = std::to_string(value);
    return fromAscii(digits);
}

bool isAscii(BytesView bytes)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // as ASCII.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAscii(TextView text)
{
    return std::all_of(text.begin(), text.end(), [](char16_t u) { return u < 0x80; });
}

bool isSpace(char16_t u)
{
    if (u == 0x20 || (u >= 0x09 && u <= 0x0D))
        return true;
    if (u < 0x85)
        return false;
    return u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 ||
           u == 0x202F || u == 0x205F || u == 0x3000;
}

// The result points into the caller's text and must not outlive it. Text of blanks alone gives an
// empty view.
TextView trimmed(TextView text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

Text asciiLower(TextView text)
{
    Text lowered(text);
    for (char16_t &u : lowered) {
        if (u >= u'A' && u <= u'Z')
            u = static_cast<char16_t>(u - u'A' + u'a');
    }
    return lowered;
}

} // namespace platform
