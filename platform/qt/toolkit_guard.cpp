/*
 * Prepares the process for Qt before an application object exists, by way of the environment, the
 * plugin search path and the message handler. dropLoaderVariablesWhenSecure() has to run before
 * guardToolkit(), which reads QT_PLUGIN_PATH into the library paths.
 */
#include "platform/qt/toolkit_guard.h"

#include "platform/files/trusted.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sys/auxv.h>
#include <unistd.h>

extern char **environ;

namespace platform {

void dropLoaderVariablesWhenSecure()
{
    if (getauxval(AT_SECURE) == 0)
        return;
    static const char *const kNamed[] = {"QT_PLUGIN_PATH", "QT_STYLE_OVERRIDE", "QML2_IMPORT_PATH", "QML_IMPORT_PATH",
                                         "QT_XKB_CONFIG_ROOT",
                                         // Qt's GL goes through these loaders.
                                         "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_FILENAMES",
                                         "__EGL_VENDOR_LIBRARY_DIRS", "__GLX_VENDOR_LIBRARY_NAME"};
    // Every variable of Qt's platform layer: the platform itself, its plugin
    // folder, theme and generic plugins, fonts.
    constexpr std::string_view kPlatformLayer = "QT_QPA_";
    // Names are collected first and removed afterwards, because unsetenv() shifts the entries of
    // environ and a loop removing as it went would skip some. "QT_QPA_FONTDIR=/x" is stored as
    // "QT_QPA_FONTDIR".
    std::vector<std::string> names(std::begin(kNamed), std::end(kNamed));
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with(kPlatformLayer))
            names.emplace_back(variable.substr(0, variable.find('=')));
    }
    for (const std::string &name : names)
        ::unsetenv(name.c_str());
}

Bytes guardToolkit(const Bytes &programFolder, uid_t owner)
{
    if (::geteuid() != ::getuid())
        return "程序以 set-uid 方式运行，图形工具包不在其中启动";
    // Without the built-in qt.conf, Qt would read one from the program's folder.
    if (!QFile::exists(QStringLiteral(":/qt/etc/qt.conf")))
        return "程序缺少内置的 qt.conf";
    // QT_PLUGIN_PATH=/a::/b gives /a, /b and then Qt's own plugin folder; the empty part is
    // dropped.
    QStringList paths;
    for (const QString &dir : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        paths << dir;
    paths << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    QCoreApplication::setLibraryPaths(paths);
    return untrustedPluginFolder(programFolder, owner);
}

void quietToolkit()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        // Read once, at the first message; changing the variable later has no effect.
        static const bool debug = std::getenv("ALARM_DEBUG") != nullptr;
        if (debug || type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    });
}

} // namespace platform
