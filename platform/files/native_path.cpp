/*
 * Converts paths between the system's bytes and text, both ways in runs: valid stretches are
 * converted whole, and each byte that is no UTF-8 is carried alone as an escape.
 */
#include "platform/files/native_path.h"

#include <cstdlib>

namespace platform {

Text pathFromNative(BytesView bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    Text path;
    path.reserve(n);
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < n) {
        const int length = utf8Sequence(data + i, n - i);
        if (length > 0) {
            i += static_cast<std::size_t>(length);
            continue;
        }
        path += fromUtf8(bytes.substr(runStart, i - runStart));
        path += escapedByte(data[i]);
        // Skips just the one bad byte, so that a valid sequence right behind it is still found: 61
        // FF 62 gives "a", U+DCFF, "b".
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
        if (!isEscapedByteAt(path, i))
            continue;
        bytes += toUtf8(path.substr(runStart, i - runStart));
        bytes += static_cast<char>(u - kByteEscape);
        runStart = i + 1;
    }
    // The tail after the last escape, or the whole path when it holds none.
    bytes += toUtf8(path.substr(runStart));
    return bytes;
}

} // namespace platform
