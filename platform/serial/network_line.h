#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A port that leads to a serial line offered over the network instead of a
// device. The folder's COMn names it as the text of a symbolic link:
//   rfc2217://HOST:PORT        the line's settings travel with it (RFC 2217)
//   tcp://HOST:PORT            raw bytes only; the far end keeps its settings
//   rfc2217+tls://HOST:PORT?ca=FILE&cert=FILE&key=FILE
//                              RFC 2217 inside TLS, the server checked against
//                              the authority in `ca`, this side known to it by
//                              its certificate and key
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
struct NetworkLine
{
    enum class Kind { Rfc2217, RawTcp };
    Kind kind = Kind::Rfc2217;
    bool tls = false;
    std::string host; // without brackets
    std::string port; // 1 to 65535, decimal
    std::string ca;   // absolute paths, TLS only
    std::string cert;
    std::string key;

    // Whether the far end takes the line settings.
    bool carriesSettings() const { return kind == Kind::Rfc2217; }
    // The address as a COMn names it, in the form above.
    std::string address() const;
};

// Whether `text` (a link's target) is written as a network address at all:
// a scheme followed by "://". A device path never is.
bool looksLikeNetworkAddress(std::string_view text);

// The line `text` names, or nothing with `why` (English) set when it is
// written as a network address but is not a valid one.
std::optional<NetworkLine> parseNetworkLine(std::string_view text, std::string *why = nullptr);

} // namespace platform
