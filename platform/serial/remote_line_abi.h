#pragma once

// The C entries of the network line module (remote_line_module.cpp), which the
// programs load beside them only when a port leads to a network line, so that
// a local port's run loads no network library at all.

#include <cstddef>
#include <cstdint>

extern "C" {

inline constexpr int kRemoteLineAbi = 2;

struct AlarmRemoteTarget
{
    int rawTcp;       // 0: RFC 2217, 1: raw TCP
    const char *host; // checked: a name, an IPv4 or an IPv6 address
    const char *port;
    const char *ca; // all three set for TLS, else nullptr
    const char *cert;
    const char *key;
};

struct AlarmRemoteSettings
{
    std::int32_t baudRate;
    char parity; // n, e, o, m, s
    int dataBits;
    int stopBits;             // 1 or 2
    std::int32_t handshaking; // 0 none, 1 XON/XOFF, 2 and 3 RTS/CTS
};

// What a step met: 0, or the failure number with the system's words for the
// cause ("Connection refused") and what happened, in English.
struct AlarmRemoteOutcome
{
    std::int32_t failure;
    char cause[128];
    char detail[256];
    // A write that failed after the connection had taken every byte: the
    // frame may have reached the far line all the same.
    int frameMayHaveArrived;
};

struct AlarmRemoteLineApi
{
    int abi;
    // Connects and, over RFC 2217, sets the line and waits for the server's
    // answer to each setting, all within `boundMs`. nullptr on failure.
    void *(*open)(const AlarmRemoteTarget *target, const AlarmRemoteSettings *settings, int boundMs,
                  AlarmRemoteOutcome *outcome);
    // Writes all bytes and waits until the server has taken them, within
    // `boundMs`; returns outcome->failure.
    std::int32_t (*write)(void *line, const void *bytes, std::size_t size, int boundMs, AlarmRemoteOutcome *outcome);
    // Closes within `boundMs` and frees the line.
    void (*close)(void *line, int boundMs);
};

typedef const AlarmRemoteLineApi *(*AlarmRemoteLineEntry)();
}
