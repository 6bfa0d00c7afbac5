/*
 * Reaches a network serial line through a module loaded at run time, whose entry point hands back
 * a table of functions. Opening, writing and closing all fetch that table through one cached
 * lookup, so the first of them triggers the load. Failures come back from the module in a plain
 * outcome struct and are turned into Failure exceptions on this side.
 */
#include "platform/serial/remote_line.h"

#include "platform/serial/remote_line_abi.h"

#include "platform/failure/failure.h"
#include "platform/files/native_path.h"
#include "platform/process/plugin.h"

namespace platform {

namespace {

using namespace failure_number;

constexpr const char *kModuleFile = "korvane-remote-line.so";
constexpr std::chrono::milliseconds kCloseBound{1000};

const AlarmRemoteLineApi *moduleApi(std::string *why)
{
    static const AlarmRemoteLineApi *api = nullptr;
    static std::string error;
    // Set before the attempt, so a failed load is remembered as well: later calls return null with
    // the same text and do not retry until the process restarts.
    static bool tried = false;
    if (!tried) {
        tried = true;
        // Loaded only as a file of the program's owner in its folder, which
        // nobody else may write (process/plugin.h).
        static Plugin piece(kModuleFile);
        const auto entry = reinterpret_cast<AlarmRemoteLineEntry>(piece.entry("alarm_remote_line"));
        if (!entry)
            error = piece.whyNot().empty() ? Bytes("no entry in ") + kModuleFile : toUtf8(piece.whyNot());
        else if (entry()->abi != kRemoteLineAbi)
            error = Bytes(kModuleFile) + " is of another version";
        else
            api = entry();
    }
    *why = error;
    return api;
}

// With detail "a" and cause "b" the message reads "a: b", while "b" is also passed on alone.
Failure failureOf(const AlarmRemoteOutcome &outcome)
{
    Failure failure(outcome.failure, std::string(outcome.detail) + ": " + outcome.cause, outcome.cause);
    if (outcome.frameMayHaveArrived)
        failure.markFrameMayHaveArrived();
    return failure;
}

} // namespace

std::unique_ptr<RemoteLine> RemoteLine::open(const NetworkLine &line, const LineSettings &settings,
                                             std::int32_t handshaking)
{
    std::string why;
    const AlarmRemoteLineApi *api = moduleApi(&why);
    // The cause names the piece and why, for the log line and the operator's
    // terminal: the box only says that the device is not open.
    if (!api)
        throw Failure(DeviceNotOpen, line.address() + ": the network line module cannot be loaded: " + why,
                      "网络线路模块无法加载 / the network line module cannot be loaded: " + why);
    // The pointers are borrowed from `line`, which outlives the call below; without TLS the three
    // certificate fields are null rather than empty strings.
    const AlarmRemoteTarget target{
        .rawTcp = line.kind == NetworkLine::Kind::RawTcp ? 1 : 0,
        .host = line.host.c_str(),
        .port = line.port.c_str(),
        .ca = line.tls ? line.ca.c_str() : nullptr,
        .cert = line.tls ? line.cert.c_str() : nullptr,
        .key = line.tls ? line.key.c_str() : nullptr,
    };
    const AlarmRemoteSettings wanted{
        .baudRate = settings.baudRate,
        .parity = settings.parity,
        .dataBits = settings.dataBits,
        .stopBits = settings.stopBits,
        .handshaking = handshaking,
    };
    AlarmRemoteOutcome outcome{};
    void *handle = api->open(&target, &wanted, static_cast<int>(kOpenBound.count()), &outcome);
    // A null handle is the sign of failure here, whereas write() goes by a nonzero result.
    if (!handle)
        throw failureOf(outcome);
    return std::unique_ptr<RemoteLine>(new RemoteLine(handle, line.address()));
}

RemoteLine::RemoteLine(void *handle, std::string where) : m_handle(handle), m_where(std::move(where)) {}

RemoteLine::~RemoteLine()
{
    std::string why;
    // Closing may take up to the 1000 ms passed as its bound.
    if (const AlarmRemoteLineApi *api = moduleApi(&why))
        api->close(m_handle, static_cast<int>(kCloseBound.count()));
}

void RemoteLine::write(BytesView bytes, std::chrono::milliseconds timeout)
{
    std::string why;
    AlarmRemoteOutcome outcome{};
    // The table needs no null check: open() creates the object only after finding it, and the
    // cached pointer is never reset.
    if (moduleApi(&why)->write(m_handle, bytes.data(), bytes.size(), static_cast<int>(timeout.count()), &outcome) != 0)
        throw failureOf(outcome);
}

} // namespace platform
