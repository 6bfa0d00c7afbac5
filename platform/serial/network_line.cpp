/*
 * Turns the text of a network address into a NetworkLine and back. parseNetworkLine takes the text
 * apart from the outside in: the scheme, then the query, then host and port, and last the query's
 * TLS files. Each piece passes its own character check before it is stored, because the strings
 * are later joined into a connection description in which commas and parentheses have a meaning.
 * The first misfit ends the parse through refuse, so a returned line is always complete.
 */
#include "platform/serial/network_line.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

constexpr std::string_view kSeparator = "://";

// Plain ranges instead of std::isalnum: the result does not depend on the locale, and a negative
// char is no problem.
bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A host name or IPv4 address: letters, digits, dots and hyphens only, so that
// nothing in it can be read as another part of the connection's description.
bool validHostName(std::string_view host)
{
    return !host.empty() && host.size() <= 253 &&
           std::all_of(host.begin(), host.end(), [](char c) { return isAsciiAlnum(c) || c == '.' || c == '-'; });
}

bool validIpv6(std::string_view host)
{
    return host.size() >= 2 && host.size() <= 45 && std::all_of(host.begin(), host.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                      c == '.';
           });
}

bool validPort(std::string_view port)
{
    // At most five digits reach std::stoi, so it can neither throw nor overflow: "99999" converts
    // and then fails the range, as does "0".
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int value = std::stoi(std::string(port));
    return value >= 1 && value <= 65535;
}

// An absolute path free of the characters that separate the parts of the
// connection's description (and of the address's own query).
bool validFile(std::string_view path)
{
    // A lone "/" is too short to pass. The cast matters where char is signed: without it the bytes
    // of a non-ASCII UTF-8 name would be negative, count as below 0x20 and be refused.
    return path.size() > 1 && path.front() == '/' && std::none_of(path.begin(), path.end(), [](char c) {
               return c == ',' || c == '(' || c == ')' || c == '&' || c == '?' || c == '\\' || c == '"' || c == '\'' ||
                      static_cast<unsigned char>(c) < 0x20;
           });
}

// Lets each check fail in one statement; `why` may be null when the caller does not want the
// reason.
std::optional<NetworkLine> refuse(std::string *why, std::string text)
{
    if (why)
        *why = std::move(text);
    return std::nullopt;
}

} // namespace

std::string NetworkLine::address() const
{
    std::string text = kind == Kind::RawTcp ? "tcp" : (tls ? "rfc2217+tls" : "rfc2217");
    text += kSeparator;
    // Only an IPv6 host holds a colon, so it gets its brackets back: "::1" with port 2000 becomes
    // "[::1]:2000", which parseNetworkLine reads again.
    text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    text += ":" + port;
    if (tls)
        text += "?ca=" + ca + "&cert=" + cert + "&key=" + key;
    return text;
}

bool looksLikeNetworkAddress(std::string_view text)
{
    const std::size_t at = text.find(kSeparator);
    if (at == std::string_view::npos || at == 0)
        return false;
    // A slash is not allowed before the separator, so an absolute path fails here even if it
    // contains "://" further on.
    const std::string_view scheme = text.substr(0, at);
    return std::all_of(scheme.begin(), scheme.end(), [](char c) { return isAsciiAlnum(c) || c == '+'; });
}

std::optional<NetworkLine> parseNetworkLine(std::string_view text, std::string *why)
{
    if (!looksLikeNetworkAddress(text))
        return refuse(why, "not a network address");
    const std::size_t at = text.find(kSeparator);
    const std::string_view scheme = text.substr(0, at);
    std::string_view rest = text.substr(at + kSeparator.size());

    NetworkLine line;
    if (scheme == "rfc2217") {
        line.kind = NetworkLine::Kind::Rfc2217;
    } else if (scheme == "rfc2217+tls") {
        line.kind = NetworkLine::Kind::Rfc2217;
        line.tls = true;
    } else if (scheme == "tcp") {
        line.kind = NetworkLine::Kind::RawTcp;
    } else {
        return refuse(why, "unknown kind of line \"" + std::string(scheme) + "\" (rfc2217, rfc2217+tls or tcp)");
    }

    std::string_view query;
    // The query goes first: a colon in one of its file names would otherwise be taken for the one
    // before the port by the rfind below.
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    std::string_view host;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        // The length test comes before the character after the bracket is read. For "[::1]:2000"
        // the bracket closes at 4, the colon is at 5, the host is "::1" and the port starts at 6.
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return refuse(why, "an IPv6 address goes in brackets, followed by :PORT");
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        if (!validIpv6(host))
            return refuse(why, "not an IPv6 address: " + std::string(host));
    } else {
        // An IPv6 address without brackets, such as "::1:2000", splits into "::1" and "2000" and
        // is then refused by validHostName for its colons.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return refuse(why, "no :PORT after the host");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!validHostName(host))
            return refuse(why, "not a host name or address: \"" + std::string(host) + "\"");
    }
    if (!validPort(port))
        return refuse(why, "not a TCP port (1 to 65535): \"" + std::string(port) + "\"");
    line.host = host;
    line.port = port;

    if (!line.tls) {
        if (!query.empty())
            return refuse(why, "only a TLS line takes ?ca=...&cert=...&key=...");
        return line;
    }
    // Each turn takes one item up to the next "&". An empty item between two of them has an empty
    // name and is refused as unknown; a single "&" at the very end leaves nothing to read and ends
    // the loop.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        std::string *slot = name == "ca" ? &line.ca : name == "cert" ? &line.cert : name == "key" ? &line.key : nullptr;
        if (!slot)
            return refuse(why, "unknown TLS part \"" + std::string(name) + "\" (ca, cert, key)");
        // An empty slot means not given yet; this holds because validFile never lets an empty
        // value be stored.
        if (!slot->empty())
            return refuse(why, "the TLS part \"" + std::string(name) + "\" is given twice");
        if (!validFile(value))
            return refuse(why, "the TLS part \"" + std::string(name) +
                                   "\" needs an absolute file name without , ( ) & ? quotes or backslashes");
        *slot = value;
    }
    // Also catches a TLS address without any query, for which the loop above does not run.
    if (line.ca.empty() || line.cert.empty() || line.key.empty())
        return refuse(why,
                      "a TLS line needs ca=, cert= and key= (the authority, this machine's certificate and its key)");
    return line;
}

} // namespace platform
