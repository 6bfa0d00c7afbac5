// The toolkit's windowing part for the command programs: boxes on screen.
// A module that they carry inside them and load only when a box is to be
// shown on a display.
#include "platform/qt/gui.h"
#include "platform/qt/toolkit.h"
#include "platform/process/toolkit_abi.h"

#include <QCoreApplication>

extern "C" Q_DECL_EXPORT int alarm_show_box(const AlarmBoxCall *call)
{
    platform::ensureGuiApplication(call->argc, call->argv);
    // The window system shows the box for the program's name.
    QCoreApplication::setApplicationName(QString::fromUtf16(call->programName, call->programNameLength));
    platform::BoxRequest request;
    request.text.assign(call->text, static_cast<std::size_t>(call->textLength));
    request.title.assign(call->title, static_cast<std::size_t>(call->titleLength));
    request.style = call->style;
    return platform::showBoxOnScreen(request);
}
