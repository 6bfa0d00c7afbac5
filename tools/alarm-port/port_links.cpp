#include "port_links.h"

#include "platform/files/native_path.h"
#include "platform/qt/toolkit.h"
#include "platform/serial/network_line.h"
#include "platform/serial/serial_device.h"

#include <QDir>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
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
    const platform::Bytes behind = platform::canonicalPath(platform::fromQByteArray(nativePath(path)));
    return behind.empty() ? QString() : pathFromNative(platform::toQByteArray(behind));
}

QString linkText(const QString &path)
{
    return platform::toQString(platform::linkText(platform::fromQString(path)));
}

QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// COMn in the folder, as the programs name their ports.
QString entryOf(const QString &folder, int number)
{
    return platform::toQString(platform::portEntry(platform::fromQString(folder), static_cast<std::int16_t>(number)));
}

// COMn is something other than a link: left alone.
bool standsInTheWay(const QString &entry)
{
    struct stat st
    {
    };
    return ::lstat(nativePath(entry).constData(), &st) == 0 && !S_ISLNK(st.st_mode);
}

// Makes `entry` a link with the text `target`: a new link under a temporary
// name, renamed over it, so that COMn is never missing (the programs would
// fall back to /dev/ttyS).
LinkOutcome placeLink(const QString &folder, int number, const QString &entry, const QString &target)
{
    const QString temporary = joined(folder, QStringLiteral(".COM%1.alarm-port.%2").arg(number).arg(::getpid()));
    ::unlink(nativePath(temporary).constData());
    if (::symlink(nativePath(target).constData(), nativePath(temporary).constData()) != 0) {
        const int error = errno;
        return {status::System, {}, QStringLiteral("无法建立链接 %1：%2").arg(entry, systemError(error))};
    }
    if (::rename(nativePath(temporary).constData(), nativePath(entry).constData()) != 0) {
        const int error = errno;
        ::unlink(nativePath(temporary).constData());
        return {status::System, {}, QStringLiteral("无法建立链接 %1：%2").arg(entry, systemError(error))};
    }
    return {status::Ok, target, {}};
}

bool isFolder(const QString &folder)
{
    struct stat st
    {
    };
    return ::stat(nativePath(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode);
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
        const QString path = entryOf(folder, n);
        struct stat st
        {
        };
        if (::lstat(nativePath(path).constData(), &st) != 0) {
            e.kind = FolderEntry::Kind::Missing;
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = FolderEntry::Kind::Link;
            e.target = linkText(path);
            const std::string text = e.target.toStdString();
            if (platform::looksLikeNetworkAddress(text)) {
                e.network = true;
                const std::optional<platform::NetworkLine> line = platform::parseNetworkLine(text);
                e.validAddress = line.has_value();
                e.carriesSettings = line && line->carriesSettings();
            }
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

    const QString entry = entryOf(folder, number);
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

    return placeLink(folder, number, entry, target);
}

bool isNetworkAddress(const QString &argument)
{
    return platform::looksLikeNetworkAddress(argument.toStdString());
}

LinkOutcome linkNetworkPort(const QString &folder, int number, const QString &address)
{
    if (!isFolder(folder))
        return {status::NoFolder, {}, QStringLiteral("找不到程序文件夹：%1").arg(folder)};
    std::string why;
    const std::optional<platform::NetworkLine> line = platform::parseNetworkLine(address.toStdString(), &why);
    if (!line)
        return {status::BadAddress,
                {},
                QStringLiteral("不是有效的网络线路地址 / not a valid network line address: %1 (%2)")
                    .arg(address, QString::fromStdString(why))};
    for (const std::string &file : {line->ca, line->cert, line->key}) {
        struct stat st
        {
        };
        if (!file.empty() && (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            return {status::BadAddress,
                    {},
                    QStringLiteral("找不到 TLS 文件 / no such TLS file: %1").arg(QString::fromStdString(file))};
    }
    const QString entry = entryOf(folder, number);
    if (standsInTheWay(entry))
        return {status::NotALink, {}, QStringLiteral("%1 已存在且不是链接，未替换").arg(entry)};
    return placeLink(folder, number, entry, QString::fromStdString(line->address()));
}

} // namespace alarmport
