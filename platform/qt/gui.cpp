/*
 * Starts a program that has a window of its own and supplies services that draw boxes in-process;
 * the display probe is handed over as a function.
 */
#include "platform/qt/gui.h"

#include "platform/process/process.h"
#include "platform/qt/display_probe.h"
#include "platform/qt/toolkit.h"

#include <QCoreApplication>

namespace platform {

void startGuiProgram(int &argc, char **argv, const QString &name)
{
    prepareProcess(argc, argv, fromQString(name));
    ensureGuiApplication(&argc, argv);
    QCoreApplication::setApplicationName(name);
}

SystemServices guiServices()
{
    return SystemServices(
        [](const BoxRequest &request) {
            // Does nothing when an application object already exists.
            ensureGuiApplication(programArgc(), programArgv());
            return showQtBox(request);
        },
        displayUsable);
}

} // namespace platform
