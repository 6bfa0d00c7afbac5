// alarm-mqtt: the alarms of the fleet on an MQTT broker. Commands on
// PREFIX/NAME/set run the alarm's Brimvale (ON) or Quorrath (OFF); the
// programs' log lines give PREFIX/NAME/state, whoever took the action. See
// --help and the guides.
#include "bridge.h"
#include "config.h"
#include "fleet.h"
#include "log_follow.h"
#include "log_source.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#ifndef ALARM_VERSION
// Used only when the build does not define a version.
#define ALARM_VERSION "unknown"
#endif

namespace {

using namespace alarmmqtt;

constexpr const char *kUsage =
    "用法 / usage:\n"
    "  alarm-mqtt --config FILE [--journal | --journal-directory DIR | --log FILE | --log-socket PATH]\n"
    "  alarm-mqtt --help | --version\n"
    "\n"
    "在 MQTT 代理上提供报警器：PREFIX/NAME/set 收到 ON 运行该报警器的 brimvale，OFF 运行 quorrath；\n"
    "PREFIX/NAME/state（保留）随程序日志中最后发送的帧为 ON 或 OFF。\n"
    "Offers the fleet's alarms on an MQTT broker: ON on PREFIX/NAME/set runs that alarm's brimvale,\n"
    "OFF its quorrath; PREFIX/NAME/state (retained) follows the last frame the programs' log lines name.\n"
    "\n"
    "--config FILE      配置文件 / the configuration (/etc/korvane-alarm/mqtt.conf)\n"
    "                   程序的日志行默认取自 journal（有 journald 时），否则取自 /var/log/syslog。\n"
    "                   The programs' lines come from the journal where journald is, else from\n"
    "                   /var/log/syslog.\n"
    "--journal          从 journal 读取 / from the journal\n"
    "--journal-directory DIR\n"
    "                   从 DIR 中的 journal 文件读取 / from the journal files in DIR\n"
    "--log FILE         从 rsyslog 的日志文件读取 / from a log file rsyslog writes\n"
    "--log-socket PATH  在 PATH 建立日志套接字，程序经 ALARM_LOG_SOCKET 写入 / a log socket of its own at\n"
    "                   PATH, which the programs are pointed at with ALARM_LOG_SOCKET\n"
    "\n"
    "退出状态 / exit status: 0 收到 SIGTERM 后结束 ended on SIGTERM, 1 参数错误 bad arguments,\n"
    "  2 配置错误 the configuration cannot be used, 3 无法读取日志 the log cannot be read.\n";

struct Options
{
    std::string config;
    // Auto stands for no choice on the command line and is settled in main before a source is
    // opened.
    enum class Log { Auto, Journal, File, Socket } log = Log::Auto;
    std::string logPath;
};

int usageError(const std::string &message)
{
    std::fprintf(stderr, "alarm-mqtt: %s\n  (alarm-mqtt --help)\n", message.c_str());
    return 1;
}

// Takes the first line only. Failure shows in `error`, which stays untouched on success, so the
// caller must pass it in empty and test it instead of the result.
std::string readSecret(const std::string &path, std::string &error)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = path + ": 无法读取密码 / cannot read the password";
        return {};
    }
    // getline has already removed the newline; a file with CRLF line ends still leaves "\r", so
    // "abc\r" becomes "abc".
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty())
        error = path + ": 密码为空 / the password is empty";
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches no branch and ends up as a bad
        // argument.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" && argc == 2) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version" && argc == 2) {
            std::printf("alarm-mqtt (Korvane) %s\n", ALARM_VERSION);
            return 0;
        }
        if (arg == "--config" && hasValue) {
            options.config = argv[++i];
        } else if (arg == "--journal") {
            options.log = Options::Log::Journal;
            // Among the log options the last one wins. Clearing the path makes
            // "--journal-directory DIR --journal" read the system journal and not DIR.
            options.logPath.clear();
        } else if (arg == "--journal-directory" && hasValue) {
            options.log = Options::Log::Journal;
            options.logPath = argv[++i];
        } else if (arg == "--log" && hasValue) {
            options.log = Options::Log::File;
            options.logPath = argv[++i];
        } else if (arg == "--log-socket" && hasValue) {
            options.log = Options::Log::Socket;
            options.logPath = argv[++i];
        } else {
            return usageError("无效的参数 / bad argument: " + arg);
        }
    }
    if (options.config.empty())
        return usageError("缺少 --config FILE / --config FILE is missing");

    ConfigError configError;
    const std::optional<BridgeConfig> config = readConfig(options.config, configError);
    if (!config) {
        std::fprintf(stderr, "%s\n", configError.message.c_str());
        return 2;
    }
    std::string password;
    // Without a user no password file is read, and the fleet gets an empty password.
    if (!config->user.empty()) {
        std::string error;
        password = readSecret(credentialPath("password", config->passwordFile), error);
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }

    // Signals come through a descriptor; every thread started from here on
    // keeps them blocked, and the programs get them back at their start.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGHUP);
    // Has to come before any thread is started, as a new thread inherits the mask of its creator.
    // A signal left unblocked would take its default action instead of arriving at the descriptor.
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    // Writing to a connection that the other side has closed then returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Non-blocking, so that the read in the loop cannot hold it up.
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);

    std::string error;
    std::unique_ptr<LogSource> source;
    // All the programs get: no variable of the bridge's (no credential, no
    // token), but where their log lines go when the bridge reads its own socket.
    std::map<std::string, std::string> environment{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LANG", "C.UTF-8"}};
    // As alarm-fleet status reads the log: the journal where journald runs or
    // keeps its files, else rsyslog's file.
    if (options.log == Options::Log::Auto) {
        // Only tests that the path exists, not that it can be read; a log that cannot be opened is
        // reported below with status 3.
        const auto there = [](const char *path) { return ::access(path, F_OK) == 0; };
        if (there("/run/systemd/journal/socket") || there("/var/log/journal")) {
            options.log = Options::Log::Journal;
        } else {
            options.log = Options::Log::File;
            options.logPath = "/var/log/syslog";
        }
    }
    switch (options.log) {
    // Auto has been replaced by now and is listed to cover every value of the enum. An empty
    // logPath means the system's journal.
    case Options::Log::Auto:
    case Options::Log::Journal:
        source = journalSource(error, options.logPath);
        break;
    case Options::Log::File:
        source = syslogFileSource(options.logPath, error);
        break;
    case Options::Log::Socket:
        source = logSocketSource(options.logPath, error);
        // Has to be set before the fleet is built, because the fleet takes its own copy of the
        // map.
        environment["ALARM_LOG_SOCKET"] = options.logPath;
        break;
    }
    if (!source) {
        std::fprintf(stderr, "alarm-mqtt: %s\n", error.c_str());
        return 3;
    }

    // Comes before the fleet and its clients exist; the matching cleanup follows after the inner
    // block has destroyed them.
    mosquitto_lib_init();
    {
        Fleet fleet(*config, password, environment);
        fleet.rescan();
        // history reads up to the end of the log and the first take goes on from there, so lines
        // written in between are neither lost nor handled twice.
        fleet.follow(source->history(), true);
        say("serving " + std::to_string(fleet.size()) + " alarm(s) of " + config->fleet + " on " + config->host + ":" +
            std::to_string(config->port) + " under " + config->prefix + "/");
        pollfd waits[2] = {{source->descriptor(), POLLIN, 0}, {signals, POLLIN, 0}};
        // New alarms of the fleet are found within a few seconds, however
        // busy the log is.
        constexpr auto kLook = std::chrono::seconds(3);
        // A steady clock, so that setting the system time neither delays nor hastens the next
        // look.
        auto nextLook = std::chrono::steady_clock::now() + kLook;
        for (;;) {
            // A poll that fails leaves these fields as they were; cleared, an interrupted call
            // cannot make the code below act on old events.
            waits[0].revents = waits[1].revents = 0;
            // Waits at most 3 * 1000 = 3000 ms, so a quiet log does not put off the look at the
            // fleet.
            const int ready = ::poll(waits, 2, static_cast<int>(kLook.count() * 1000));
            // An interrupted wait goes on with the round; another failure ends the loop and leads
            // to the normal shutdown.
            if (ready < 0 && errno != EINTR)
                break;
            if (waits[0].revents)
                fleet.follow(source->take(), false);
            // Decided by the deadline and not by the poll timing out, since steady log traffic
            // would keep poll from ever timing out.
            bool look = std::chrono::steady_clock::now() >= nextLook;
            if (waits[1].revents) {
                signalfd_siginfo info{};
                // SIGTERM and SIGINT leave the loop. SIGHUP asks for a look at the fleet right
                // away; the configuration is not read again.
                if (::read(signals, &info, sizeof info) == sizeof info && info.ssi_signo != SIGHUP)
                    break;
                look = true;
            }
            if (look) {
                fleet.rescan();
                // Counted from the end of the scan, so a look prompted by a signal also moves the
                // next regular one back.
                nextLook = std::chrono::steady_clock::now() + kLook;
            }
        }
        say("ending");
    }
    // Safe to reach only after the block above has closed, because the fleet's destructor still
    // stops its clients.
    mosquitto_lib_cleanup();
    return 0;
}
