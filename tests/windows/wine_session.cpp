/*
 * Runs Windows programs under Wine for tests and reads or drives their windows. The constructor
 * finds the tools on PATH, takes the locations from ALARM_ variables, then readies the display,
 * the server and the port links in that order; the first failure stays in m_problem and ends the
 * setup. Later calls build on environment(), so programs share one prefix and, by default, one
 * display. box() and click() work from inside Wine through the window-peek helper, while press()
 * works from the X side through xdotool. The destructor ends the server.
 */
#include "wine_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QThread>

#include <unistd.h>

namespace alarmtest {

namespace {

using namespace std::chrono_literals;

// An unset variable and an empty one both come out as an empty string, so isEmpty() covers both
// cases.
QString variable(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

} // namespace

// A failed setup still leaves a constructed object: callers must look at problem() before the
// first run, and the destructor runs in that case too.
WineSession::WineSession()
    : m_wine(QStandardPaths::findExecutable(QStringLiteral("wine"))),
      m_wineserver(QStandardPaths::findExecutable(QStringLiteral("wineserver"))),
      m_xdotool(QStandardPaths::findExecutable(QStringLiteral("xdotool"))), m_prefix(variable("ALARM_WINE_PREFIX")),
      m_ports(variable("ALARM_WINE_PORTS")), m_bin(variable("ALARM_WINDOWS_BIN"))
{
    if (m_wine.isEmpty() || m_wineserver.isEmpty() || m_xdotool.isEmpty()) {
        m_problem = QStringLiteral("wine, wineserver and xdotool are needed");
        return;
    }
    // system.reg is a registry file that Wine keeps in a prefix, so it tells a made prefix from an
    // empty folder.
    if (m_prefix.isEmpty() || !QFileInfo(m_prefix + QStringLiteral("/system.reg")).exists()) {
        m_problem = QStringLiteral("no Wine prefix at '%1' (the fixture windows.prefix makes it)").arg(m_prefix);
        return;
    }
    m_display = std::make_unique<VirtualDisplay>(QStandardPaths::findExecutable(QStringLiteral("Xvfb")));
    if (m_display->name().isEmpty()) {
        m_problem = QStringLiteral("Xvfb did not start");
        return;
    }
    // A server of this session's own, warm for every run; its cold start maps
    // the ports anew, so they are checked after it and before any program runs.
    // The server and the helpers that wineboot starts (explorer, services)
    // outlive the command: their output goes nowhere, or a run's pipes would
    // stay open behind them.
    RunOptions options;
    // Taken after the display has started, so that DISPLAY is in the map for all three commands
    // below.
    options.env = environment();
    options.discardOutput = true;
    // -k ends a server still running for this prefix, -p starts one that stays without clients,
    // and wineboot brings up the Windows side. Their results are not looked at; the link check
    // below decides.
    options.arguments = {QStringLiteral("-k")};
    runProgram(m_wineserver, options);
    options.arguments = {QStringLiteral("-p")};
    runProgram(m_wineserver, options);
    options.arguments = {QStringLiteral("wineboot")};
    runProgram(m_wine, options);
    for (int n = 1; n <= 9; ++n) {
        // symLinkTarget() gives an absolute path, even when the target does not exist yet, and an
        // empty string when comN is no link. ALARM_WINE_PORTS must therefore be absolute: with
        // /b/ports, dosdevices/com1 has to name /b/ports/COM1.
        const QString link = QFileInfo(m_prefix + QStringLiteral("/dosdevices/com%1").arg(n)).symLinkTarget();
        if (link != portLink(n)) {
            m_problem = QStringLiteral("COM%1 leads to '%2', not to the test's link").arg(n).arg(link);
            return;
        }
    }
}

WineSession::~WineSession()
{
    if (m_wineserver.isEmpty() || m_prefix.isEmpty())
        return;
    RunOptions options;
    // This runs before the member m_display is destroyed, so the server is told to end while the
    // display is still up. The command itself needs no window, hence no DISPLAY.
    options.env = environment(false);
    options.discardOutput = true;
    options.arguments = {QStringLiteral("-k")};
    runProgram(m_wineserver, options);
}

QString WineSession::builtProgram(const QString &name) const
{
    return m_bin + QLatin1Char('/') + name + QStringLiteral(".exe");
}

QString WineSession::portLink(int n) const
{
    return m_ports + QStringLiteral("/COM%1").arg(n);
}

void WineSession::pointPortAt(int n, const PseudoTerminal &pty) const
{
    // Two links lie between a program and the pseudo-terminal: dosdevices/comN leads to this one,
    // and this one alone moves, so the mapping checked by the constructor stays as it was.
    pty.linkAs(portLink(n));
}

void WineSession::removePort(int n) const
{
    // Removes the link itself, not what it leads to; a link that is already gone is no error here.
    QFile::remove(portLink(n));
}

std::map<QString, QString> WineSession::environment(bool display) const
{
    // The empty override disables mscoree and mshtml, which keeps Wine from offering to install
    // Mono and Gecko in a dialog nobody would answer.
    std::map<QString, QString> env{{QStringLiteral("WINEPREFIX"), m_prefix},
                                   {QStringLiteral("WINEDEBUG"), QStringLiteral("-all")},
                                   {QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=")}};
    if (display && m_display)
        env[QStringLiteral("DISPLAY")] = m_display->name();
    return env;
}

RunResult WineSession::run(const QString &program, bool display, std::chrono::milliseconds timeout) const
{
    RunOptions options;
    options.env = environment(display);
    options.arguments = {program};
    options.timeout = timeout;
    return runProgram(m_wine, options);
}

std::unique_ptr<BackgroundRun> WineSession::start(const QString &program, bool display) const
{
    // Unlike run(), this sets no time limit, and the caller owns the returned object.
    RunOptions options;
    options.env = environment(display);
    options.arguments = {program};
    return std::make_unique<BackgroundRun>(m_wine, options);
}

std::optional<ScreenBox> WineSession::box(const QString &title, std::chrono::seconds within) const
{
    RunOptions options;
    options.env = environment();
    options.arguments = {builtProgram(QStringLiteral("window-peek")), title, QString::number(within.count())};
    // The helper gets the waiting time as an argument and 10 seconds more to start and report: 15
    // seconds of waiting make a limit of 25.
    options.timeout = within + 10s;
    const RunResult peek = runProgram(m_wine, options);
    if (!peek.exited || peek.exitCode != 0)
        return std::nullopt;
    ScreenBox seen;
    for (const QString &line : QString::fromUtf8(peek.out).split(QLatin1Char('\n'))) {
        QString item = line;
        // Windows text output ends its lines with CR LF; a CR left on would become part of
        // captions and texts.
        if (item.endsWith(QLatin1Char('\r')))
            item.chop(1);
        if (item.startsWith(QStringLiteral("text=")))
            seen.text = item.mid(5);
        else if (item.startsWith(QStringLiteral("button="))) {
            // The first colon parts id from caption, so a caption may hold colons: "button=1:OK"
            // gives id "1" and caption "OK".
            const qsizetype colon = item.indexOf(QLatin1Char(':'));
            seen.buttonIds << item.mid(7, colon - 7);
            seen.buttons << item.mid(colon + 1);
        } else if (item.startsWith(QStringLiteral("default="))) {
            seen.defaultButton = item.mid(8).toInt();
        } else if (item.startsWith(QStringLiteral("control="))) {
            // The fields are id, kind, text, enabled, checked, place and tab stop.
            // "control=5|Button|OK|1|0|10,20,75,23|1" is an enabled, unchecked button at 10,20, 75
            // wide and 23 high. A line with fewer fields is skipped, and missing numbers in the
            // place count as 0.
            const QStringList f = item.mid(8).split(QLatin1Char('|'));
            if (f.size() < 7)
                continue;
            const QStringList r = f[5].split(QLatin1Char(','));
            seen.controls.push_back(
                {f[0].toInt(), f[1], f[2], f[3] == QLatin1String("1"), f[4] == QLatin1String("1"),
                 QRect(r.value(0).toInt(), r.value(1).toInt(), r.value(2).toInt(), r.value(3).toInt()),
                 f[6] == QLatin1String("1")});
        } else if (item.startsWith(QStringLiteral("client="))) {
            const QStringList size = item.mid(7).split(QLatin1Char(','));
            seen.client = QSize(size.value(0).toInt(), size.value(1).toInt());
        } else if (item.startsWith(QStringLiteral("style="))) {
            seen.style = item.mid(6).toUInt(nullptr, 16);
        } else if (item.startsWith(QStringLiteral("focus="))) {
            seen.focus = item.mid(6).toInt();
        }
    }
    return seen;
}

bool WineSession::click(const QString &title, int id) const
{
    RunOptions options;
    options.env = environment();
    options.arguments = {builtProgram(QStringLiteral("window-peek")), title, QStringLiteral("15"),
                         QStringLiteral("click"), QString::number(id)};
    options.timeout = 30s;
    const RunResult run = runProgram(m_wine, options);
    return run.exited && run.exitCode == 0;
}

// The pointer leads into this box's own vector, so the ScreenBox must outlive it. With duplicate
// ids the first control wins.
const SeenControl *ScreenBox::control(int id) const
{
    for (const SeenControl &c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

QString WineSession::xdotool(const QStringList &arguments) const
{
    RunOptions options;
    options.env = environment();
    options.arguments = arguments;
    // The exit status is not passed on: a command that fails without output looks the same as a
    // search that found nothing.
    const RunResult run = runProgram(m_xdotool, options);
    return QString::fromUtf8(run.out).trimmed();
}

QString WineSession::windowOf(const QString &title, std::chrono::seconds within) const
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    // The search runs at least once, even when `within` is 0.
    do {
        // xdotool takes the name as a regular expression. Escaping and the anchors make it match
        // the whole title, so "Port" does not find "Port 2".
        const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--name"),
                                       QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
        if (!found.isEmpty())
            return found.split(QLatin1Char('\n')).constFirst();
        QThread::msleep(50);
    } while (std::chrono::steady_clock::now() < deadline);
    // An empty string stands for no window, and press() tests for just that.
    return {};
}

bool WineSession::press(const QString &title, const QStringList &keys) const
{
    const QString window = windowOf(title);
    if (window.isEmpty())
        return false;
    // --sync waits until the window has the focus. The key command names no window, so keys sent
    // earlier could land elsewhere.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + keys);
    return true;
}

} // namespace alarmtest
