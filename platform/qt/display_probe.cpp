#include "platform/qt/display_probe.h"

#include <QByteArray>
#include <QDir>
#include <QLibraryInfo>
#include <QList>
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

bool waylandPluginInstalled()
{
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")};
    for (const QString &dir : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/platforms");
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders << qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    for (const QString &folder : folders) {
        if (!QDir(folder).entryList({QStringLiteral("*qwayland*")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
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

// Qt aborts the process when none of the platforms it tries comes up. They
// are tried in Qt's order (the named ones, else Wayland where its display is
// set, then X11); a box is shown on screen only when one of them can be
// reached, and becomes a line on standard error otherwise. Platforms that need
// no display server (offscreen, vnc, ...) are taken at their word.
bool somePlatformUsable()
{
    QList<QByteArray> platforms;
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    if (!named.isEmpty()) {
        platforms = named.split(';');
    } else {
        if (envSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
            platforms << "wayland";
        platforms << "xcb";
    }
    for (const QByteArray &entry : platforms) {
        const QByteArray base = entry.split(':').first().trimmed();
        if (base.isEmpty())
            continue;
        if (base == "xcb") {
            if (envSet("DISPLAY") && x11Reachable())
                return true;
        } else if (base.startsWith("wayland")) {
            if (waylandPluginInstalled() && waylandReachable())
                return true;
        } else {
            return true;
        }
    }
    return false;
}

} // namespace

bool displayUsable()
{
    if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY"))
        return false;
    return somePlatformUsable();
}

} // namespace platform
