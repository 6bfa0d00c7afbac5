/*
 * Walks the text once, copying accepted UTF-8 sequences whole and replacing other bytes with
 * four-character escapes, so output can reach four times the input's size.
 */
#include "platform/journal/journal.h"

#include "platform/text/text.h"

#include <cstdio>

namespace platform {

std::string journalSafe(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = p[at];
        const int length = c < 0x80 ? 1 : utf8Sequence(p + at, text.size() - at);
        // C1 controls (U+0080 to U+009F), which terminals obey as well, go
        // byte by byte.
        const bool c1 = length == 2 && c == 0xC2 && p[at + 1] < 0xA0;
        // Escaping the backslash keeps results unambiguous: a typed \x0A becomes \x5Cx0A, a real
        // newline \x0A.
        if (c < 0x20 || c == 0x7F || c == 0x5C || length == 0 || c1) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            safe += escaped;
            // Advancing one byte only lets a valid character right after a broken sequence
            // survive.
            ++at;
            continue;
        }
        safe.append(text.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    return safe;
}

} // namespace platform
