// The toolkit for the command programs, as a module that they carry inside
// them and load only when a box is to be shown, a display to be probed or
// text beyond ASCII to be converted.
#include "display_probe.h"
#include "gui.h"
#include "toolkit.h"
#include "toolkit_abi.h"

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

extern "C" Q_DECL_EXPORT int alarm_display_usable()
{
    return platform::displayUsable() ? 1 : 0;
}

extern "C" Q_DECL_EXPORT int alarm_text(const AlarmTextCall *call)
{
    return platform::toolkitText(call);
}
