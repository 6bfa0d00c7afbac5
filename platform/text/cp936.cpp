// What every system shares of code page 936: the decode (ASCII as it is, the
// whole text when it converts back unchanged, else character by character
// with escapes) and the encode (each escape its byte, the runs between them
// converted). The conversions themselves are the system's (cp936_unix.cpp,
// cp936_win32.cpp).
#include "platform/text/cp936.h"

#include "platform/text/cp936_system.h"

namespace platform {

namespace {

bool isLead(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

bool isTrail(unsigned char b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// Character by character, for a text that does not convert as a whole: a
// lead byte with a trail byte is one character or two escapes, any other byte
// beyond ASCII one character or one escape.
Text decodeByCharacter(BytesView bytes)
{
    Text text;
    text.reserve(bytes.size());
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = data[i];
        if (b < 0x80) {
            text.push_back(b);
            continue;
        }
        const bool pair = isLead(b) && i + 1 < n && isTrail(data[i + 1]);
        const BytesView character = bytes.substr(i, pair ? 2 : 1);
        if (const char16_t c = detail::characterOf(character)) {
            text.push_back(c);
        } else {
            for (const char byte : character)
                text.push_back(escapedByte(static_cast<unsigned char>(byte)));
        }
        i += character.size() - 1;
    }
    return text;
}

} // namespace

Text decodeCp936(BytesView bytes)
{
    if (isAscii(bytes))
        return fromAscii(bytes);
    Text text;
    if (detail::decodeWhole(bytes, text))
        return text;
    return decodeByCharacter(bytes);
}

Bytes encodeCp936(TextView text)
{
    if (isAscii(text))
        return Bytes(text.begin(), text.end());
    Bytes bytes;
    bytes.reserve(text.size() * 2);
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isEscapedByteAt(text, i))
            continue;
        detail::encodeRun(text.substr(runStart, i - runStart), bytes);
        bytes += static_cast<char>(text[i] - kByteEscape);
        runStart = i + 1;
    }
    detail::encodeRun(text.substr(runStart), bytes);
    return bytes;
}

} // namespace platform
