/*
 * Converts file names between the system's bytes and UTF-16 text. A byte that belongs to no valid
 * UTF-8 sequence becomes one unit from 0xDC80 to 0xDCFF in pathFromNative(), and nativePath()
 * writes such a unit as that byte again. The runs between these units are converted whole by
 * fromUtf8() and toUtf8().
 */
#include "native_path.h"

#include <cstddef>

namespace platform {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isEscape(char16_t u)
{
    // Bytes below 0x80 are valid by themselves and are never escaped, so the range starts at 0x80.
    return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF;
}

// Length of the valid UTF-8 sequence at `p` (of `left` bytes), 0 if none.
// Overlong forms, surrogates and values past U+10FFFF are not valid.
int validSequence(const unsigned char *p, std::ptrdiff_t left)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        value = b & 0x1F;
        minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        value = b & 0x0F;
        minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        value = b & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, which would otherwise read past the end of a name cut off inside a
    // character.
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // The bytes E0 80 AF give 0x2F, below the minimum of 0x800 for three bytes, and are refused as
    // overlong.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

Text pathFromNative(BytesView bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    Text path;
    path.reserve(n);
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < n) {
        const int length = validSequence(data + i, static_cast<std::ptrdiff_t>(n - i));
        if (length > 0) {
            i += static_cast<std::size_t>(length);
            continue;
        }
        // For the bytes 61 FF 62 this adds "a", the next line adds 0xDCFF, and "b" follows after
        // the loop.
        path += fromUtf8(bytes.substr(runStart, i - runStart));
        path += static_cast<char16_t>(kEscapeBase + data[i]);
        ++i;
        runStart = i;
    }
    path += fromUtf8(bytes.substr(runStart));
    return path;
}

Bytes nativePath(TextView path)
{
    std::size_t runStart = 0;
    Bytes bytes;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t u = path[i];
        if (!isEscape(u))
            continue;
        bytes += toUtf8(path.substr(runStart, i - runStart));
        bytes += static_cast<char>(u - kEscapeBase);
        runStart = i + 1;
    }
    // Adds what follows the last escape, which is the whole path when there is none.
    bytes += toUtf8(path.substr(runStart));
    return bytes;
}

} // namespace platform
