/*
 * Sends a box along the first way open: the responder, a line on standard error when there is no
 * display, the screen handler, the box module, and standard error again when no module can be had.
 * Where the box is only written as a line, the answer is the style's default button. The setters
 * fill state that lives as long as the process and is read at each box.
 */
#include "message_box.h"

#include "program.h"

#include "box_loader.h"

#include <QCoreApplication>

#include <cstdio>

namespace platform {

namespace {

BoxResponder &responder()
{
    static BoxResponder instance;
    return instance;
}

struct ScreenState
{
    ScreenBox screenBox;
    const unsigned char *moduleData = nullptr;
    std::size_t moduleSize = 0;
    AlarmShowBox moduleCall = nullptr;
    bool moduleTried = false;
};

ScreenState &screen()
{
    static ScreenState instance;
    return instance;
}

AlarmShowBox loadBoxModule()
{
    auto &s = screen();
    if (!s.moduleTried) {
        // Set before the load, and even when there is no module data, so a failed load is not
        // repeated at every box. setBoxModule() must therefore come before the first box that gets
        // here.
        s.moduleTried = true;
        if (s.moduleData && s.moduleSize > 0)
            s.moduleCall = loadBoxModuleFromMemory(s.moduleData, s.moduleSize);
    }
    return s.moduleCall;
}

void writeLine(const BoxRequest &request)
{
    const QByteArray line = boxAsLine(request).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

int showOnScreen(const BoxRequest &request)
{
    auto &s = screen();
    if (s.screenBox)
        return s.screenBox(request);
    if (const AlarmShowBox call = loadBoxModule()) {
        // The window system shows it for the box's window application object.
        QCoreApplication::setApplicationName(programName());
        // The call gets pointers into the request's strings, not copies, with lengths in UTF-16
        // units; they hold only while request lives unchanged.
        const AlarmBoxCall args{reinterpret_cast<const char16_t *>(request.text.utf16()), int(request.text.size()),
                                reinterpret_cast<const char16_t *>(request.title.utf16()),
                                int(request.title.size()), request.style, programArgc(), programArgv()};
        return call(&args);
    }
    // No windowing layer to be had: the box still reaches the user.
    writeLine(request);
    return defaultButton(request.style);
}

} // namespace

QString boxAsLine(const BoxRequest &request)
{
    QString text = request.text;
    // The pair goes first, so that "a\r\nb" becomes "a b" with one space; replacing single
    // characters first would leave two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return request.title + QLatin1Char('\t') + text;
}

int messageBox(const QString &text, int style)
{
    return messageBox(text, style, programName());
}

int messageBox(const QString &text, int style, const QString &title)
{
    const BoxRequest request{text, title, style};
    // Asked before the display is looked for, so a responder also answers on a machine without
    // one.
    if (responder())
        return responder()(request);
    if (!hasDisplay()) {
        writeLine(request);
        return defaultButton(style);
    }
    return showOnScreen(request);
}

void setScreenBox(ScreenBox screenBox)
{
    screen().screenBox = std::move(screenBox);
}

void setBoxModule(const unsigned char *data, std::size_t size)
{
    // Only the address is kept, so the bytes must stay in place until the first box has loaded
    // them.
    screen().moduleData = data;
    screen().moduleSize = size;
}

BoxResponder setBoxResponder(BoxResponder next)
{
    // The old responder goes back to the caller, who can restore it later.
    BoxResponder previous = std::move(responder());
    responder() = std::move(next);
    return previous;
}

} // namespace platform
