#pragma once

#include "port_link.h"

#include <QString>

#include <vector>

// What alarm-port shows and does: the machine's serial ports, and the COMn
// links of a program folder that name them.
namespace alarmport {

// The folder of the stable names, /dev/serial/by-id (port_link.h).
QString byIdFolder();

struct SerialPort
{
    QString location; // /dev/ttyUSB0
    QString description;
    QString manufacturer;
    QString serialNumber;
    QString vendorProduct; // "0403:6001", empty when unknown
    QString stableName;    // its name under the by-id folder, empty when none
};

// Every serial port the system knows of, by location.
std::vector<SerialPort> serialPorts(const QString &byId);

// The entry of the by-id folder that leads to `device` (after links), empty
// when there is none. The first by name when several do.
QString stableNameOf(const QString &device, const QString &byId);

struct FolderEntry
{
    enum class Kind { Missing, Link, Other };
    int number = 0;
    Kind kind = Kind::Missing;
    QString target;            // what the link names, as written
    bool targetExists = false; // the link leads to something
    // The link's text is a network line's address (then targetExists says
    // nothing): valid, and whether it carries the line settings.
    bool network = false;
    bool validAddress = false;
    bool carriesSettings = false;
};

// COM1 to COM9 of the folder.
std::vector<FolderEntry> folderEntries(const QString &folder);

struct LinkOutcome
{
    int status = status::Ok;
    QString target;  // what COMn names now (on success)
    QString message; // the reason, in Chinese and English (on failure)
};

// Makes folder/COM<number> a link to the device's stable name when it has one,
// else to `device` as given. A link already there is replaced in one step
// (a new link under a temporary name, renamed over it); anything else is left
// alone.
LinkOutcome linkPort(const QString &folder, int number, const QString &device, const QString &byId);

// Whether `argument` is written as a network line's address (scheme://...).
bool isNetworkAddress(const QString &argument);

// Makes folder/COM<number> a link whose text is the network line's `address`
// (rfc2217://HOST:PORT, tcp://HOST:PORT, rfc2217+tls://HOST:PORT?ca=&cert=&key=),
// in the same one step; the address is checked first, and a TLS line's files
// must be there.
LinkOutcome linkNetworkPort(const QString &folder, int number, const QString &address);

} // namespace alarmport
