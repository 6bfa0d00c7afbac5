/*
 * Settles where Qt looks for plugins and which of its messages reach standard error. guardToolkit
 * reports a refusal only through its returned text, so the caller has to stop on a non-empty
 * result.
 */
#include "platform/qt/toolkit_guard.h"

#include "platform/files/trusted.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace platform {

Bytes guardToolkit(const Bytes &programFolder, uid_t owner)
{
    // Without the built-in qt.conf, Qt would read one from the program's folder.
    if (!QFile::exists(QStringLiteral(":/qt/etc/qt.conf")))
        return "程序缺少内置的 qt.conf";
    QStringList paths;
    // An unset variable reads as an empty string, which adds no entry because empty parts are
    // skipped.
    for (const QString &dir : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        paths << dir;
    paths << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    QCoreApplication::setLibraryPaths(paths);
    return untrustedPluginFolder(programFolder, owner);
}

void quietToolkit()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        // Read once, at the first message; later changes to the variable have no effect.
        static const bool debug = std::getenv("ALARM_DEBUG") != nullptr;
        if (debug || type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    });
}

} // namespace platform
