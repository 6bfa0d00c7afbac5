#include "platform/qt/gui.h"

#include "platform/process/process.h"
#include "platform/qt/toolkit.h"

#include <QCoreApplication>

namespace platform {

void startGuiProgram(int &argc, char **argv, const QString &name)
{
    prepareProcess(argc, argv, fromQString(name));
    ensureGuiApplication(&argc, argv);
    QCoreApplication::setApplicationName(name);
    setScreenBox([](const BoxRequest &request) {
        ensureGuiApplication(programArgc(), programArgv());
        return showQtBox(request);
    });
}

} // namespace platform
