#include "setup_window.h"

#include "common/exit_status.h"
#include "common/program_help.h"
#include "common/untrapped.h"

#include "platform/journal/journal.h"
#include "platform/process/process.h"
#include "platform/qt/display_probe.h"
#include "platform/qt/gui.h"
#include "platform/qt/toolkit.h"
#include "platform/qt/toolkit_guard.h"
#include "platform/process/program_folder.h"

#include <QApplication>

#include <cstdio>

namespace {

// The window goes on the display the session gives, on that display's own
// platform whatever QT_QPA_PLATFORM says: offscreen or minimal there would
// put it where nobody sees it, and a name Qt lacks would abort the process.
// Without a display, a platform named for the run that Qt has and that needs
// no display server (offscreen in the tests, vnc, linuxfb) is taken at its
// word; else the operator gets a plain line.
bool chooseWindowPlatform()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return platform::useDisplayPlatform();
    const QByteArray named = platform::namedPlatformWithoutDisplay();
    if (named.isEmpty())
        return false;
    qputenv("QT_QPA_PLATFORM", named);
    return true;
}

// The tool from its start to its end: the status it ends with.
int runTessaly(int &argc, char **argv)
{
    // Answered without a display and without Set.ini.
    // Boxes in-process, once Qt's display probe says a display can be
    // reached, where the command programs leave that to the box piece.
    platform::SystemServices services = platform::guiServices();
    if (common::answerHelpOrVersion(services, argc, argv, common::Program::Tessaly))
        return common::exit_status::Success;
    // Before anything reads the toolkit's variables.
    platform::dropLoaderVariablesWhenSecure();
    if (!chooseWindowPlatform()) {
        // In both languages, as the cause lines of the command programs.
        std::fputs("Tessaly: 没有可用的图形显示（DISPLAY 未设置或无法连接），设置窗口无法打开"
                   " / no display to be reached (DISPLAY is not set or cannot be connected to):"
                   " the setup window cannot open\n",
                   stderr);
        return common::exit_status::NoDisplay;
    }
    platform::quietToolkit();
    // Qt takes plugins from the program's folder as well: a folder in it that
    // another user can change keeps the window shut.
    const platform::ProgramPlace place = platform::programPlace();
    const platform::Bytes why =
        place.found ? platform::guardToolkit(place.folder, place.owner) : platform::Bytes("找不到程序文件");
    if (!why.empty()) {
        std::fprintf(stderr, "Tessaly: 设置窗口不打开：%s\n", why.c_str());
        return common::exit_status::Untrapped;
    }
    platform::startGuiProgram(argc, argv, QStringLiteral("Tessaly"));
    platform::openJournal(common::commandName(common::Program::Tessaly));

    tessaly::SetupWindow form(services);
    // The load step runs before the window is first shown; it may end the program.
    if (const common::Outcome ended = form.behaviour().load())
        return *ended;
    form.centreOnScreen();
    form.show();
    // A handler that ends the program leaves the loop with its status; the
    // close box leaves it with 0: no save, no frame.
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    platform::endProgram(runTessaly(argc, argv));
}
