#include "form1.h"

#include "platform/gui.h"
#include "platform/program.h"

#include <QApplication>

#include <cstdio>

namespace {

// Without a display the toolkit would abort the process; the operator gets a
// plain line instead. A platform named for the run (offscreen in tests) is
// taken at its word.
bool displayAvailable()
{
    const QByteArray platformName = qgetenv("QT_QPA_PLATFORM");
    if (!platformName.isEmpty() && !platformName.startsWith("xcb") && !platformName.startsWith("wayland"))
        return true;
    return platform::hasDisplay();
}

} // namespace

int main(int argc, char **argv)
{
    if (!displayAvailable()) {
        std::fputs("Tessaly: 没有可用的图形显示（DISPLAY 未设置或无法连接），设置窗口无法打开\n", stderr);
        return platform::exit_status::NoDisplay;
    }
    platform::startGuiProgram(argc, argv, QStringLiteral("Tessaly"));

    tessaly::Form1 form;
    // The load step runs before the window is first shown; it may end the program.
    platform::runHandler([&form] { form.logic().Form_Load(); });
    form.centreOnScreen();
    form.show();
    QApplication::exec();
    // The close box: no save, no frame; the port is released with the process.
    platform::endProgram(platform::exit_status::Success);
}
