// The box piece: a plugin file beside the command programs, loaded by its
// absolute path only to show a box on a display. Its one entry takes all it
// needs with the call; it carries no part of the core.
#include "platform/boxes/box_call.h"
#include "platform/qt/display_probe.h"
#include "platform/qt/gui.h"
#include "platform/qt/toolkit_guard.h"

#include <QApplication>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

int refuse(AlarmBoxCall *call, const std::string &why)
{
    if (call->whyNot && call->whyNotSize > 0) {
        const std::size_t n = std::min(why.size(), static_cast<std::size_t>(call->whyNotSize - 1));
        std::memcpy(call->whyNot, why.data(), n);
        call->whyNot[n] = '\0';
    }
    return -1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int korvane_alarm_show_box(AlarmBoxCall *call)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        platform::dropLoaderVariablesWhenSecure();
        platform::quietToolkit();
        if (const std::string why = platform::guardToolkit(call->programFolder, call->programOwner); !why.empty())
            return refuse(call, why);
        // The box goes on the display's own platform or becomes its line:
        // Qt ends the process when no platform comes up, and a platform
        // without a display would show the box to nobody.
        if (!platform::useDisplayPlatform())
            return refuse(call, {});
        platform::ensureGuiApplication(call->argc, call->argv);
    }
    // The window system shows the box for the program's name.
    QCoreApplication::setApplicationName(QString::fromUtf16(call->programName, call->programNameLength));
    platform::BoxRequest request;
    request.text.assign(call->text, static_cast<std::size_t>(call->textLength));
    request.title.assign(call->title, static_cast<std::size_t>(call->titleLength));
    request.style = call->style;
    return platform::showQtBox(request);
}
