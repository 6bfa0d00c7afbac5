// alarm-sim: the alarm's side of the serial line, for trying the programs
// without the device. See `alarm-sim --help`.
#include "burst_reader.h"
#include "frame_decoder.h"
#include "sim_port.h"
#include "sim_window.h"

#include "platform/qt/display_probe.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace alarmsim;

// Printed on standard output for --help, and on standard error below the message of a usage error.
constexpr const char *kUsage =
    "用法 / usage: alarm-sim [--folder DIR] [--port N] [--headless] [--gap MS]\n"
    "\n"
    "Creates a pseudo-terminal, links it as DIR/COMn and shows what the programs send to the alarm.\n"
    "  --folder DIR  the program folder to link COMn in (default: the current folder)\n"
    "  --port N      n of COMn, 1 to 9 (default 1)\n"
    "  --headless    no window, even with a display (without DISPLAY or WAYLAND_DISPLAY, or when the\n"
    "                display cannot be reached, there is none)\n"
    "  --gap MS      the quiet time that ends a burst, 1 to 1000 ms (default 30)\n"
    "\n"
    "One line per burst on standard output, fields separated by TAB:\n"
    "  time (ISO 8601, ms, UTC offset)  bytes (hex)  state or error in Chinese  the same in English\n"
    "  2026-01-05T09:30:00.125+08:00  01 10 00 1A 00 01 01 CE 18  模式1：发光，声音1  mode 1: light on, sound 1\n"
    "Errors begin with 错误： / error: (short burst, long burst, bad header, bad checksum, unknown mode).\n"
    "\n"
    "Ends on SIGINT, SIGTERM, SIGHUP or when its window is closed, and removes its link.\n"
    "A COMn that is a link into /dev/pts/ whose target is gone (left by a simulator that died) is replaced;\n"
    "anything else of that name is left alone and the simulator refuses to start.\n"
    "A program that dies while it holds the line leaves it reserved; the simulator releases it within 250 ms.\n"
    "Exit status: 0 ended, 1 bad arguments, 2 no such folder, 3 COMn is taken, 4 system error.\n";

struct Options
{
    QString folder;
    int port = 1;
    bool headless = false;
    std::chrono::milliseconds gap = BurstReader::kDefaultGap;
};

// Called only while the arguments are being parsed, before a pseudo-terminal or link exists, so
// exiting on the spot leaves nothing to clean up.
[[noreturn]] void usageError(const QString &message)
{
    std::fprintf(stderr, "alarm-sim: %s\n\n%s", message.toUtf8().constData(), kUsage);
    std::exit(sim_status::Usage);
}

// Walks the arguments once, taking a value either from "--port=3" or from the next argument. When
// an option is repeated, the last one wins. It runs before the application object exists, so it
// decodes argv itself.
Options parseOptions(int argc, char **argv)
{
    Options o;
    o.folder = QDir::currentPath();
    for (int i = 1; i < argc; ++i) {
        QString arg = QString::fromLocal8Bit(argv[i]);
        QString value;
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // This is a prefix test so that the "=" form matches too. A longer name such as "--portx"
        // also takes a value here, but then fails the exact comparisons below and ends as an
        // unknown argument.
        const bool takesValue = arg.startsWith(QLatin1String("--folder")) || arg.startsWith(QLatin1String("--port")) ||
                                arg.startsWith(QLatin1String("--gap"));
        if (takesValue) {
            // Only the first "=" splits the argument: "--folder=a=b" gives the folder "a=b".
            if (eq > 0) {
                value = arg.mid(eq + 1);
                arg = arg.left(eq);
            } else if (i + 1 < argc) {
                value = QString::fromLocal8Bit(argv[++i]);
            } else {
                usageError(arg + QStringLiteral(" needs a value"));
            }
        }
        bool ok = false;
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            std::exit(sim_status::Ended);
        } else if (arg == QLatin1String("--headless")) {
            o.headless = true;
        } else if (arg == QLatin1String("--folder")) {
            o.folder = value;
        } else if (arg == QLatin1String("--port")) {
            o.port = value.toInt(&ok);
            // toInt clears ok for text that is not a number, including an empty value, so
            // "--port=" is refused just like 0 or 10.
            if (!ok || o.port < 1 || o.port > 9)
                usageError(QStringLiteral("--port takes 1 to 9"));
        } else if (arg == QLatin1String("--gap")) {
            const int ms = value.toInt(&ok);
            if (!ok || ms < 1 || ms > 1000)
                usageError(QStringLiteral("--gap takes 1 to 1000"));
            o.gap = std::chrono::milliseconds(ms);
        } else {
            usageError(QStringLiteral("unknown argument ") + arg);
        }
    }
    return o;
}

bool displaySet()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Signals reach the event loop through a pipe, so the link is removed on the
// normal path out rather than in a handler.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed. The byte
// just wakes the notifier in main; its value is not looked at.
void onSignal(int signal)
{
    const char c = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void catchSignals()
{
    // Non-blocking, so a full pipe cannot hang the handler. If the pipe cannot be made, no handler
    // is installed, the descriptors stay -1 and main sets up no notifier.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Slow system calls interrupted by one of these signals are restarted where the system
    // supports it, instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);
    // A reader of our output that goes away must not kill us before the link
    // is removed.
    std::signal(SIGPIPE, SIG_IGN);
}

// Flushes after each line because stdout is fully buffered when it goes to a pipe or file; without
// that, a reader would see bursts late and in blocks.
void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    bool windowed = !options.headless && displaySet();
    // The probe has to come before QApplication is built, because Qt ends the process when it
    // cannot connect to a display. A failed probe falls back to printing.
    if (windowed && !platform::displayUsable()) {
        std::fputs("alarm-sim: 无法连接图形显示，只打印 / the display cannot be reached; printing only\n", stderr);
        windowed = false;
    }

    // Declared first so that it is destroyed last, after the window, reader, timer and notifier,
    // which need it.
    std::unique_ptr<QCoreApplication> app;
    if (windowed)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    // Installed before the link is made. A signal that arrives during the setup waits in the pipe
    // until the event loop runs, so the link is still removed.
    catchSignals();

    // Optionals let both be built inside the try block yet live until main returns. The terminal
    // comes first because the link needs its slave path; if the link then fails, leaving main
    // closes the terminal.
    std::optional<PseudoTerminalPort> pty;
    std::optional<PortLink> link;
    try {
        pty.emplace();
        link.emplace(options.folder, options.port, pty->slavePath());
    } catch (const SimError &e) {
        std::fprintf(stderr, "alarm-sim: %s\n", e.message.toUtf8().constData());
        return e.status;
    }
    std::fprintf(stderr, "alarm-sim: %s -> %s\n", link->path().toUtf8().constData(),
                 pty->slavePath().toUtf8().constData());

    std::unique_ptr<SimWindow> window;
    if (windowed) {
        window = std::make_unique<SimWindow>(link->path());
        window->show();
    }

    // The reader holds only the descriptor number, so it is declared after pty and goes away
    // before pty closes it.
    BurstReader reader(pty->masterFd(), options.gap);
    // Each burst takes one path: decode, format with the current time, print, then show in the
    // window if there is one. The captured locals must still exist when flush runs after the event
    // loop.
    QObject::connect(&reader, &BurstReader::burst, [&](const QByteArray &bytes) {
        const Reading reading = decodeBurst(bytes);
        const QString line = formatLine(QDateTime::currentDateTime(), reading);
        printLine(line);
        if (window)
            window->showReading(line, reading);
    });

    // A program that died while it held the line must not leave it busy.
    QTimer exclusiveCheck;
    exclusiveCheck.setInterval(std::chrono::milliseconds(250));
    QObject::connect(&exclusiveCheck, &QTimer::timeout, [&] {
        if (pty->releaseAbandonedExclusive())
            std::fputs("alarm-sim: 一个程序未释放串口就结束了，已恢复 / a program ended without releasing the line; "
                       "released\n",
                       stderr);
    });
    exclusiveCheck.start();

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (g_signalPipe[0] >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        // Quitting makes exec return, so a signal takes the same way out as closing the window.
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    }

    app->exec();
    // What arrived just before the end is shown too.
    reader.flush();
    // Called after the flush. The destructor calls remove again, which then does nothing.
    link->remove();
    return sim_status::Ended;
}
