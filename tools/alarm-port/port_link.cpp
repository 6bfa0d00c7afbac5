/*
 * Turns COMn of a program folder into a symbolic link, either to a serial device or with a network
 * line's address as its text. linkPortTo() picks linkNetworkLine() or linkDevice() by how the
 * argument is written. Both check the folder, the target and what stands at COMn before they
 * change anything, then leave the change to placeLink(). Failures come back as a status and a
 * message in PortLink, and no state is kept between calls.
 */
#include "port_link.h"

#include "platform/files/native_path.h"
#include "platform/serial/network_line.h"
#include "platform/serial/serial_device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace alarmport {

namespace {

// Adds a slash only where the folder does not end in one, so an empty name gives the folder with
// its slash: "/a" and "" give "/a/".
std::string joined(const std::string &folder, const std::string &name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + '/' + name;
}

// The path after every link, empty when it leads nowhere.
std::string resolved(const std::string &path)
{
    return platform::canonicalPath(path);
}

// COMn in the folder, as the programs name their ports.
std::string entryOf(const std::string &folder, int number)
{
    return platform::nativePath(
        platform::portEntry(platform::pathFromNative(folder), static_cast<std::int16_t>(number)));
}

// COMn is something other than a link: left alone.
bool standsInTheWay(const std::string &entry)
{
    struct stat st
    {
    };
    // lstat looks at the entry itself. stat would follow a COMn link to its device and take it for
    // something that is no link. A missing entry fails the call and so is not in the way.
    return ::lstat(entry.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

bool isFolder(const std::string &folder)
{
    struct stat st
    {
    };
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `entry` a link with the text `target`: a new link under a temporary
// name, renamed over it, so that COMn is never missing (the programs would
// fall back to /dev/ttyS).
PortLink placeLink(const std::string &folder, int number, const std::string &entry, const std::string &target)
{
    // The name lies in the same folder because rename cannot cross file systems. The process
    // number keeps two runs apart: COM3 in process 4211 uses .COM3.alarm-port.4211. A leftover of
    // that name is removed first, or symlink would fail.
    const std::string temporary =
        joined(folder, ".COM" + std::to_string(number) + ".alarm-port." + std::to_string(::getpid()));
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        const int error = errno;
        return {status::System, {}, "无法建立链接 " + entry + "：" + std::strerror(error)};
    }
    if (::rename(temporary.c_str(), entry.c_str()) != 0) {
        // Kept before unlink, which may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return {status::System, {}, "无法建立链接 " + entry + "：" + std::strerror(error)};
    }
    return {status::Ok, target, {}};
}

} // namespace

std::string stableDeviceName(const std::string &device, const std::string &byId)
{
    const std::string target = resolved(device);
    // Without this, a by-id entry that leads nowhere, also resolved to an empty path, would match
    // a device that is not there.
    if (target.empty())
        return {};
    std::vector<std::string> names;
    // A by-id folder that cannot be opened leaves the list empty, and the device then has no
    // stable name.
    if (DIR *dir = ::opendir(byId.c_str())) {
        while (const dirent *e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir gives no fixed order; sorting makes the choice among several names the same each
    // time.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string entry = joined(byId, name);
        if (resolved(entry) == target)
            return entry;
    }
    return {};
}

bool looksLikeNetworkLine(const std::string &argument)
{
    return platform::looksLikeNetworkAddress(argument);
}

PortLink linkDevice(const std::string &folder, int number, const std::string &device, const std::string &byId)
{
    struct stat st
    {
    };
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {status::NoFolder, {}, "找不到程序文件夹 / no such program folder: " + folder};
    // stat follows links, so a by-id name passes as the device it leads to. The next test uses
    // this same result.
    if (::stat(device.c_str(), &st) != 0)
        return {status::NoDevice, {}, "找不到设备 / no such device: " + device};
    if (!S_ISCHR(st.st_mode))
        return {status::NoDevice, {}, "不是串口设备 / not a character device: " + device};

    const std::string entry = entryOf(folder, number);
    if (::lstat(entry.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return {status::NotALink, {}, entry + " 已存在且不是链接，未替换 / exists and is not a link, left alone"};

    // A USB adapter's /dev/ttyUSBn changes with the order of plugging; its
    // by-id name does not. A path already stable (or with no other name) stays.
    std::string target = stableDeviceName(device, byId);
    if (target.empty() || device.starts_with(joined(byId, "")))
        target = device;
    // A link's relative text is read from the folder the link is in, not from the working folder,
    // so the path is made absolute.
    if (!target.starts_with('/')) {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here))
            target = joined(here, target);
    }
    return placeLink(folder, number, entry, target);
}

PortLink linkNetworkLine(const std::string &folder, int number, const std::string &address)
{
    if (!isFolder(folder))
        return {status::NoFolder, {}, "找不到程序文件夹：" + folder};
    std::string why;
    const std::optional<platform::NetworkLine> line = platform::parseNetworkLine(address, &why);
    if (!line)
        return {status::BadAddress,
                {},
                "不是有效的网络线路地址 / not a valid network line address: " + address + " (" + why + ")"};
    // A file the address does not name is empty here and is passed over.
    for (const std::string &file : {line->ca, line->cert, line->key}) {
        struct stat st
        {
        };
        if (!file.empty() && (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            return {status::BadAddress, {}, "找不到 TLS 文件 / no such TLS file: " + file};
    }
    const std::string entry = entryOf(folder, number);
    if (standsInTheWay(entry))
        return {status::NotALink, {}, entry + " 已存在且不是链接，未替换"};
    // The text comes from the parsed line, not from the argument as typed. It names no file, which
    // symlink does not require.
    return placeLink(folder, number, entry, line->address());
}

PortLink linkPortTo(const std::string &folder, int number, const std::string &deviceOrAddress)
{
    return looksLikeNetworkLine(deviceOrAddress) ? linkNetworkLine(folder, number, deviceOrAddress)
                                                 : linkDevice(folder, number, deviceOrAddress, kStableNamesFolder);
}

} // namespace alarmport
