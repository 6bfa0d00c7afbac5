/*
 * Turns a box into one line, the title, a tab and the message, and writes it to standard error as
 * UTF-8.
 */
#include "platform/boxes/message_box.h"

#include <cstdio>

namespace platform {

void writeBoxLine(const BoxRequest &request)
{
    const Bytes line = toUtf8(boxAsLine(request)) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

Text boxAsLine(const BoxRequest &request)
{
    Text line = request.title;
    line += u'\t';
    const TextView text = request.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i; // CR LF is one blank
        // A lone CR or LF becomes a blank too: "a\r\nb\n" gives "a b ".
        line += u == u'\r' || u == u'\n' ? u' ' : u;
    }
    return line;
}

} // namespace platform
