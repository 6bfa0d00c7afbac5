#include "port_links.h"

#include "platform/qt/toolkit.h"

#include <QDir>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace alarmport {

namespace {

using platform::nativePath;
using platform::pathFromNative;

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The path after every link, empty when it leads nowhere.
QString resolved(const QString &path)
{
    char buf[PATH_MAX];
    if (!::realpath(nativePath(path).constData(), buf))
        return {};
    return pathFromNative(QByteArray(buf));
}

QString linkText(const QString &path)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(nativePath(path).constData(), buf, sizeof buf);
    return n < 0 ? QString() : pathFromNative(QByteArray(buf, static_cast<int>(n)));
}

QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString byIdFolder()
{
    const QByteArray fromTest = qgetenv("ALARM_PORT_BY_ID");
    return fromTest.isEmpty() ? QStringLiteral("/dev/serial/by-id") : pathFromNative(fromTest);
}

QString stableNameOf(const QString &device, const QString &byId)
{
    const QString target = resolved(device);
    if (target.isEmpty())
        return {};
    std::vector<QString> names;
    if (DIR *dir = ::opendir(nativePath(byId).constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QString name = pathFromNative(QByteArray(e->d_name));
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        const QString entry = joined(byId, name);
        if (resolved(entry) == target)
            return entry;
    }
    return {};
}

std::vector<SerialPort> serialPorts(const QString &byId)
{
    std::vector<SerialPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SerialPort p;
        p.location = info.systemLocation();
        p.description = info.description();
        p.manufacturer = info.manufacturer();
        p.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            p.vendorProduct = hex4(info.vendorIdentifier()) + QLatin1Char(':') + hex4(info.productIdentifier());
        p.stableName = stableNameOf(p.location, byId);
        ports.push_back(p);
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPort &a, const SerialPort &b) { return a.location < b.location; });
    return ports;
}

std::vector<FolderEntry> folderEntries(const QString &folder)
{
    std::vector<FolderEntry> entries;
    for (int n = 1; n <= 9; ++n) {
        FolderEntry e;
        e.number = n;
        const QString path = joined(folder, QStringLiteral("COM%1").arg(n));
        struct stat st
        {
        };
        if (::lstat(nativePath(path).constData(), &st) != 0) {
            e.kind = FolderEntry::Kind::Missing;
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = FolderEntry::Kind::Link;
            e.target = linkText(path);
            struct stat target
            {
            };
            e.targetExists = ::stat(nativePath(path).constData(), &target) == 0;
        } else {
            e.kind = FolderEntry::Kind::Other;
        }
        entries.push_back(e);
    }
    return entries;
}

LinkOutcome linkPort(const QString &folder, int number, const QString &device, const QString &byId)
{
    struct stat st
    {
    };
    if (::stat(nativePath(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {status::NoFolder, {}, QStringLiteral("找不到程序文件夹 / no such program folder: %1").arg(folder)};
    if (::stat(nativePath(device).constData(), &st) != 0)
        return {status::NoDevice, {}, QStringLiteral("找不到设备 / no such device: %1").arg(device)};
    if (!S_ISCHR(st.st_mode))
        return {status::NoDevice, {}, QStringLiteral("不是串口设备 / not a character device: %1").arg(device)};

    const QString entry = joined(folder, QStringLiteral("COM%1").arg(number));
    if (::lstat(nativePath(entry).constData(), &st) == 0 && !S_ISLNK(st.st_mode))
        return {status::NotALink,
                {},
                QStringLiteral("%1 已存在且不是链接，未替换 / exists and is not a link, left alone").arg(entry)};

    // A USB adapter's /dev/ttyUSBn changes with the order of plugging; its
    // by-id name does not. A path already stable (or with no other name) stays.
    QString target = stableNameOf(device, byId);
    if (target.isEmpty() || device.startsWith(joined(byId, QString())))
        target = device;
    if (!target.startsWith(QLatin1Char('/')))
        target = QDir::current().absoluteFilePath(target);

    const QString temporary = joined(folder, QStringLiteral(".COM%1.alarm-port.%2").arg(number).arg(::getpid()));
    ::unlink(nativePath(temporary).constData());
    if (::symlink(nativePath(target).constData(), nativePath(temporary).constData()) != 0) {
        const int error = errno;
        return {status::System,
                {},
                QStringLiteral("无法建立链接 / cannot make the link %1: %2").arg(entry, systemError(error))};
    }
    // One step: COMn is never missing (the programs would fall back to /dev/ttyS).
    if (::rename(nativePath(temporary).constData(), nativePath(entry).constData()) != 0) {
        const int error = errno;
        ::unlink(nativePath(temporary).constData());
        return {status::System,
                {},
                QStringLiteral("无法建立链接 / cannot make the link %1: %2").arg(entry, systemError(error))};
    }
    return {status::Ok, target, {}};
}

} // namespace alarmport
