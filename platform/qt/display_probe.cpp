#include "platform/qt/display_probe.h"

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QList>
#include <QPluginLoader>
#include <QStringList>

// The holder is a header alone: the box piece still links nothing of the core.
#include "platform/files/descriptor.h"

#include <cstring>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// Qt's X11 platform aborts the process when the display cannot be reached;
// asking libxcb first lets a box fall back to standard error instead.
bool x11Reachable()
{
    void *lib = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    // Qt's X11 platform needs the same library: without it Qt would abort.
    if (!lib)
        return false;
    using Connect = void *(*)(const char *, int *);
    using HasError = int (*)(void *);
    using Disconnect = void (*)(void *);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool ok = true;
    if (connect && hasError && disconnect) {
        void *c = connect(nullptr, nullptr);
        ok = c && hasError(c) == 0;
        if (c)
            disconnect(c);
    }
    dlclose(lib);
    return ok;
}

bool envSet(const char *name)
{
    const QByteArray value = qgetenv(name);
    return !value.isEmpty();
}

// The folders Qt takes platform plugins from.
QStringList platformFolders()
{
    QStringList folders;
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders << qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    for (const QString &dir : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/platforms");
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    return folders;
}

// Whether Qt has a platform plugin for `name`, by the keys in the plugins'
// metadata, which Qt reads from the files without running any of their code.
bool platformInstalled(const QByteArray &name)
{
    const QString wanted = QString::fromLatin1(name).toLower();
    for (const QString &folder : platformFolders()) {
        const QDir dir(folder);
        for (const QString &file : dir.entryList(QDir::Files)) {
            const QJsonArray keys = QPluginLoader(dir.filePath(file))
                                        .metaData()
                                        .value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray();
            for (const QJsonValue &key : keys) {
                if (key.toString().toLower() == wanted)
                    return true;
            }
        }
    }
    return false;
}

// The entries of QT_QPA_PLATFORM without their options.
QList<QByteArray> namedPlatforms()
{
    QList<QByteArray> names;
    for (const QByteArray &entry : qgetenv("QT_QPA_PLATFORM").split(';')) {
        const QByteArray base = entry.split(':').first().trimmed();
        if (!base.isEmpty())
            names << base;
    }
    return names;
}

bool isDisplayPlatform(const QByteArray &name)
{
    return name == "xcb" || name.startsWith("wayland");
}

bool waylandReachable()
{
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = "wayland-0";
    const QByteArray path = name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + '/' + name;
    sockaddr_un address{};
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const Descriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid())
        return false;
    return ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

bool reachable(const QByteArray &platform)
{
    if (platform == "xcb")
        return envSet("DISPLAY") && platformInstalled(platform) && x11Reachable();
    return platformInstalled(platform) && waylandReachable();
}

} // namespace

QByteArray displayPlatform()
{
    if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY"))
        return {};
    // The display platforms named for the run first, then Qt's own order:
    // Wayland where its display or session is set, then X11.
    QList<QByteArray> candidates;
    for (const QByteArray &name : namedPlatforms()) {
        if (isDisplayPlatform(name))
            candidates << name;
    }
    if (envSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        candidates << "wayland";
    candidates << "xcb";
    for (const QByteArray &candidate : candidates) {
        if (reachable(candidate))
            return candidate;
    }
    return {};
}

bool displayUsable()
{
    return !displayPlatform().isEmpty();
}

bool useDisplayPlatform()
{
    const QByteArray platform = displayPlatform();
    if (platform.isEmpty())
        return false;
    qputenv("QT_QPA_PLATFORM", platform);
    return true;
}

QByteArray namedPlatformWithoutDisplay()
{
    for (const QByteArray &entry : qgetenv("QT_QPA_PLATFORM").split(';')) {
        const QByteArray name = entry.split(':').first().trimmed();
        if (!name.isEmpty() && !isDisplayPlatform(name) && platformInstalled(name))
            return entry.trimmed(); // with its options (vnc:size=800x600)
    }
    return {};
}

} // namespace platform
