/*
 * Answers a box request by the first means at hand: an installed responder, else a line on
 * standard error and the default button where no display is found, else the screen. The responder
 * and the screen function are process-wide, and either may be empty, which passes the request on
 * to the next means.
 */
#include "platform/boxes/message_box.h"

#include "platform/process/process.h"
#include "platform/boxes/display.h"
#include "platform/boxes/screen_box.h"

#include <cstdio>

namespace platform {

namespace {

BoxResponder &responder()
{
    static BoxResponder instance;
    return instance;
}

ScreenBox &screenBox()
{
    static ScreenBox instance;
    return instance;
}

int showOnScreen(const BoxRequest &request)
{
    if (screenBox())
        return screenBox()(request);
    return showBoxOnScreen(request);
}

} // namespace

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
    // A CR that skips its LF still leaves u as the CR, so the pair writes one blank: "A\r\n\nB"
    // becomes A, two blanks, B.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i; // CR LF is one blank
        line += u == u'\r' || u == u'\n' ? u' ' : u;
    }
    return line;
}

int messageBox(TextView text, int style)
{
    return messageBox(text, style, programName());
}

int messageBox(TextView text, int style, TextView title)
{
    const BoxRequest request{Text(text), Text(title), style};
    // Asked before the display, so scripted answers need none and write no line.
    if (responder())
        return responder()(request);
    if (!hasDisplay()) {
        writeBoxLine(request);
        return defaultButton(style);
    }
    return showOnScreen(request);
}

void setScreenBox(ScreenBox next)
{
    screenBox() = std::move(next);
}

BoxResponder setBoxResponder(BoxResponder next)
{
    // Moved out first, because the assignment below replaces the stored function.
    BoxResponder previous = std::move(responder());
    responder() = std::move(next);
    return previous;
}

} // namespace platform
