#include "platform/serial/remote_line.h"

#include "platform/serial/remote_line_abi.h"

#include "platform/failure/failure.h"
#include "platform/files/native_path.h"
#include "platform/process/program_folder.h"

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>

namespace platform {

namespace {

using namespace failure_number;

constexpr const char *kModuleFile = "korvane-remote-line.so";
constexpr std::chrono::milliseconds kCloseBound{1000};

// Whether `path` may be loaded into this program: a regular file (no link)
// in a folder, both owned by root or by the owner of the program file, and
// writable by nobody else, so that no other user can put code there.
bool trustworthy(const Bytes &path, std::string *why)
{
    struct stat program = {};
    if (::stat(programFile().c_str(), &program) != 0) {
        *why = "the program file cannot be looked at";
        return false;
    }
    const auto ownedAsTheProgram = [&](const struct stat &info) {
        return (info.st_uid == 0 || info.st_uid == program.st_uid) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    struct stat module = {};
    if (::lstat(path.c_str(), &module) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(module.st_mode) || !ownedAsTheProgram(module)) {
        *why = path + ": not a file of the program's owner that only its owner may write";
        return false;
    }
    const Bytes folder = path.substr(0, path.rfind('/') + 1);
    struct stat info = {};
    if (::stat(folder.c_str(), &info) != 0 || !ownedAsTheProgram(info)) {
        *why = folder + ": a folder that others than the program's owner may write";
        return false;
    }
    return true;
}

const AlarmRemoteLineApi *moduleApi(std::string *why)
{
    static const AlarmRemoteLineApi *api = nullptr;
    static std::string error;
    static bool tried = false;
    if (!tried) {
        tried = true;
        Text path = programFolder();
        if (!path.empty() && path.back() != u'/')
            path += u'/';
        path += fromAscii(kModuleFile);
        const Bytes file = nativePath(path);
        void *handle = trustworthy(file, &error) ? ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        const auto entry =
            handle ? reinterpret_cast<AlarmRemoteLineEntry>(::dlsym(handle, "alarm_remote_line")) : nullptr;
        if (error.empty() && !entry)
            error = handle ? "no entry in " + file : std::string(::dlerror());
        else if (entry && entry()->abi != kRemoteLineAbi)
            error = file + " is of another version";
        else if (entry)
            api = entry();
    }
    *why = error;
    return api;
}

// The message reads like "host:2000: cannot connect: Connection refused", and the cause is also
// handed over on its own.
Failure failureOf(const AlarmRemoteOutcome &outcome)
{
    return Failure(outcome.failure, std::string(outcome.detail) + ": " + outcome.cause, outcome.cause);
}

} // namespace

std::unique_ptr<RemoteLine> RemoteLine::open(const NetworkLine &line, const LineSettings &settings,
                                             std::int32_t handshaking)
{
    std::string why;
    const AlarmRemoteLineApi *api = moduleApi(&why);
    if (!api)
        throw Failure(DeviceNotOpen, line.address() + ": the network line module cannot be loaded: " + why);
    // The pointers borrow the strings of `line` and are good only during the call. A null `ca` is
    // what tells the module to leave TLS out.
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
    if (!handle)
        throw failureOf(outcome);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<RemoteLine>(new RemoteLine(handle, line.address()));
}

RemoteLine::RemoteLine(void *handle, std::string where) : m_handle(handle), m_where(std::move(where)) {}

RemoteLine::~RemoteLine()
{
    std::string why;
    // Blocks for at most about kCloseBound while the connection closes; the module frees the
    // handle even when that time runs out.
    if (const AlarmRemoteLineApi *api = moduleApi(&why))
        api->close(m_handle, static_cast<int>(kCloseBound.count()));
}

void RemoteLine::write(BytesView bytes, std::chrono::milliseconds timeout)
{
    std::string why;
    AlarmRemoteOutcome outcome{};
    // The table cannot be null here: an object exists only after open found the module, and that
    // result is kept. When this throws, part of the bytes may already have been sent.
    if (moduleApi(&why)->write(m_handle, bytes.data(), bytes.size(), static_cast<int>(timeout.count()), &outcome) != 0)
        throw failureOf(outcome);
}

} // namespace platform
