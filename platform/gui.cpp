/*
 * Prepares the process and its application object, then installs the screen handler that
 * messageBox() prefers to the box module.
 */
#include "gui.h"

#include "program.h"

#include <QCoreApplication>

namespace platform {

void startGuiProgram(int &argc, char **argv, const QString &name)
{
    prepareProcess(argc, argv, name);
    ensureGuiApplication(&argc, argv);
    QCoreApplication::setApplicationName(name);
    setScreenBox([](const BoxRequest &request) {
        ensureGuiApplication(programArgc(), programArgv());
        return showBoxOnScreen(request);
    });
}

} // namespace platform
