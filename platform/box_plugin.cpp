// The windowing layer for the command programs, as a module that they carry
// inside them and load only when a box is to be shown.
#include "gui.h"

#include "box_plugin_abi.h"

extern "C" Q_DECL_EXPORT int alarm_show_box(const AlarmBoxCall *call)
{
    platform::ensureGuiApplication(call->argc, call->argv);
    platform::BoxRequest request;
    request.text = QString::fromUtf16(call->text, call->textLength);
    request.title = QString::fromUtf16(call->title, call->titleLength);
    request.style = call->style;
    return platform::showBoxOnScreen(request);
}
