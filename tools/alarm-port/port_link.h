#pragma once

#include <string>

// Making a program folder's COMn a link to a device or a network line: plain
// C++ on the system's calls, shared by alarm-port and alarm-fleet. Paths are
// the system's bytes; messages are UTF-8, in Chinese and English.
namespace alarmport {

// Exit statuses of alarm-port.
namespace status {
inline constexpr int Ok = 0;
inline constexpr int Usage = 1;      // bad arguments
inline constexpr int NoFolder = 2;   // the program folder is not there
inline constexpr int NotALink = 3;   // COMn is something other than a link: left alone
inline constexpr int NoDevice = 4;   // the device is not there or is no character device
inline constexpr int System = 5;     // the link could not be made
inline constexpr int BadAddress = 6; // not a network line's address, or its TLS files are not there
} // namespace status

struct PortLink
{
    int status = status::Ok;
    std::string target;  // what COMn names now (on success)
    std::string message; // the reason (on failure)
};

// The folder where udev gives each serial adapter its stable name.
inline constexpr const char *kStableNamesFolder = "/dev/serial/by-id";

// The entry of the by-id folder that leads to `device` (after links), empty
// when there is none. The first by name when several do.
std::string stableDeviceName(const std::string &device, const std::string &byId);

// Whether `argument` is written as a network line's address (scheme://...).
bool looksLikeNetworkLine(const std::string &argument);

// Makes folder/COM<number> a link to the device's stable name when it has one,
// else to `device` as given. A link already there is replaced in one step
// (a new link under a temporary name, renamed over it); anything else is left
// alone.
PortLink linkDevice(const std::string &folder, int number, const std::string &device, const std::string &byId);

// Makes folder/COM<number> a link whose text is the network line's `address`
// (rfc2217://HOST:PORT, tcp://HOST:PORT, rfc2217+tls://HOST:PORT?ca=&cert=&key=),
// in the same one step; the address is checked first, and a TLS line's files
// must be there.
PortLink linkNetworkLine(const std::string &folder, int number, const std::string &address);

// Either of the two, as the argument is written.
PortLink linkPortTo(const std::string &folder, int number, const std::string &deviceOrAddress);

} // namespace alarmport
