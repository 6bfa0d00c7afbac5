/*
 * Gives the Qt side of the tool its view of the serial ports and of COM1 to COM9, and passes
 * requests for links on to the plain C++ functions. serialPorts() and folderEntries() only read
 * the system, afresh on each call. linkPort() and linkNetworkPort() convert their arguments to the
 * system's bytes or UTF-8, call linkDevice() or linkNetworkLine(), and convert the PortLink back
 * through outcomeOf().
 */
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

// COMn in the folder, as the programs name their ports.
QString entryOf(const QString &folder, int number)
{
    return platform::toQString(platform::portEntry(platform::fromQString(folder), static_cast<std::int16_t>(number)));
}

QString linkText(const QString &path)
{
    return platform::toQString(platform::linkText(platform::fromQString(path)));
}

// Pads to four digits, the usual way to write USB ids: 0x403 gives 0403.
QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

QString byIdFolder()
{
    return pathFromNative(QByteArray(kStableNamesFolder));
}

QString stableNameOf(const QString &device, const QString &byId)
{
    return pathFromNative(
        QByteArray::fromStdString(stableDeviceName(nativePath(device).toStdString(), nativePath(byId).toStdString())));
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
        // Both halves or nothing: with one identifier missing the field stays empty.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            p.vendorProduct = hex4(info.vendorIdentifier()) + QLatin1Char(':') + hex4(info.productIdentifier());
        p.stableName = stableNameOf(p.location, byId);
        ports.push_back(p);
    }
    // Plain text order, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(ports.begin(), ports.end(),
              [](const SerialPort &a, const SerialPort &b) { return a.location < b.location; });
    return ports;
}

// Returns nine entries in order of number, the missing ones included.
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
        // lstat, so that a link whose target is gone still counts as a link. Any failure of the
        // call is listed as Missing.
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
                // An address that does not parse leaves no line to ask, so the flag stays false.
                e.carriesSettings = line && line->carriesSettings();
            }
            struct stat target
            {
            };
            // Unlike lstat above, stat follows the link, so this tells whether the device is there
            // now, for example whether an adapter is plugged in.
            e.targetExists = ::stat(nativePath(path).constData(), &target) == 0;
        } else {
            e.kind = FolderEntry::Kind::Other;
        }
        entries.push_back(e);
    }
    return entries;
}

namespace {

// The two texts need different conversions: the target holds a path in the system's bytes, while
// the message is UTF-8.
LinkOutcome outcomeOf(const PortLink &link)
{
    return {link.status, pathFromNative(QByteArray::fromStdString(link.target)), QString::fromStdString(link.message)};
}

} // namespace

LinkOutcome linkPort(const QString &folder, int number, const QString &device, const QString &byId)
{
    // A relative device is taken from the working folder, as QDir does.
    return outcomeOf(linkDevice(nativePath(folder).toStdString(), number, nativePath(device).toStdString(),
                                nativePath(byId).toStdString()));
}

bool isNetworkAddress(const QString &argument)
{
    return looksLikeNetworkLine(argument.toStdString());
}

// The folder goes over as native path bytes, the address as UTF-8 text, since it is no path.
LinkOutcome linkNetworkPort(const QString &folder, int number, const QString &address)
{
    return outcomeOf(linkNetworkLine(nativePath(folder).toStdString(), number, address.toStdString()));
}

} // namespace alarmport
