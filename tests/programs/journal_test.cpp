// The line each run of Brimvale and Quorrath leaves in the system log, read
// back from a log socket of the test's; runs by real users over one folder and
// one line of group dialout. A log that is full or missing changes nothing of
// a run. On a terminal, a failed run names its cause after the box's line.
#include "platform/process/instance.h"
#include "platform/qt/toolkit.h"
#include "platform/serial/serial_control.h"

#include "support/holder_process.h"
#include "support/log_socket.h"
#include "support/named_rows.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using alarmtest::PrintTo;

using alarmtest::BackgroundRun;
using alarmtest::LogMessage;
using alarmtest::LogSocket;
using alarmtest::ProgramFolder;
using alarmtest::PseudoTerminal;
using alarmtest::RunOptions;
using alarmtest::RunResult;
using namespace std::chrono_literals;

// Silence that ends a read of the terminal: readUntilQuiet takes what comes until 150 ms pass
// without more, so a line too many is caught as well. Each successful read therefore costs at
// least this wait.
constexpr auto kQuiet = 150ms;
// A syslog priority is the facility times 8 plus the severity. Facility user is 1 and notice is 5,
// so the number in the message is 13; an error, severity 3, gives 11.
constexpr int kNotice = 8 + 5; // user.notice
constexpr int kError = 8 + 3;  // user.err

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The user as the line names them, and the program folder after them: the
// real folder of the program file.
QString who(const QString &user, const QString &folder)
{
    // The arguments are filled in one after another, and the path goes last so that a percent sign
    // in it cannot be taken for a later place marker. canonicalFilePath resolves links and gives
    // an empty string for a folder that does not exist, so call this while the folder is still
    // there.
    return QStringLiteral("%1 (uid %2) in %3")
        .arg(user)
        .arg(alarmtest::uidOf(user))
        .arg(QFileInfo(folder).canonicalFilePath());
}

// One program folder that every operator can reach, with both programs, a
// Set.ini and COM1 linked to a line of group dialout; the log socket.
class Journal : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The skip comes before anything is shared, linked or copied; a skip or a failed ASSERT in
        // SetUp also keeps the test's body from running.
        if (!alarmtest::operatorsAvailable())
            GTEST_SKIP() << "needs root and the operators fixture";
        // An ignored signal stays ignored across fork and exec. Without the reset, a test started
        // under nohup would hand its ignored SIGHUP on to the programs it runs.
        for (const int sig : {SIGTERM, SIGINT, SIGHUP})
            std::signal(sig, SIG_DFL);
        ASSERT_TRUE(alarmtest::shareWithOperators(folder.path(), temp.path(), line.slavePath()));
        line.linkAs(com1());
        folder.writeSetIni(alarmtest::standardSetIni());
        brimvale = folder.copyProgram(QStringLiteral("brimvale"));
        quorrath = folder.copyProgram(QStringLiteral("quorrath"));
    }

    QString com1() const { return folder.file(QStringLiteral("COM1")); }

    // Options for a run as `user`: its log goes to this fixture's socket, its temporary files to
    // the folder shared in SetUp, and it starts in the root folder, which any user can enter.
    RunOptions as(const QString &user) const
    {
        RunOptions options;
        options.user = user;
        options.env = log.env();
        options.env[QStringLiteral("TMPDIR")] = temp.path();
        options.workingDirectory = QStringLiteral("/");
        return options;
    }

    // Another program of the system holds the device, through another link.
    void holdLine()
    {
        // QFile::link fails when the name already exists, so an earlier COM8 is removed first.
        // COM1 stays as it is: both names lead to the same device, and the run has to notice the
        // hold through the device and not through the name.
        QFile::remove(folder.file(QStringLiteral("COM8")));
        ASSERT_TRUE(QFile::link(line.slavePath(), folder.file(QStringLiteral("COM8"))));
        holder = std::make_unique<platform::SerialControl>();
        // Folder and port number together name the link to open, so both are set before the port
        // is opened. The test process itself is the holder from here on, which is why the terminal
        // row for a held port expects the test's own pid.
        holder->setPortFolder(folder.corePath());
        holder->setCommPort(8);
        holder->setPortOpen(true);
    }

    ProgramFolder folder;
    QTemporaryDir temp;
    PseudoTerminal line;
    LogSocket log;
    QString brimvale;
    QString quorrath;
    // Empty until holdLine fills it. Declared last, it is destroyed first, while the line and the
    // folder that it uses still exist.
    std::unique_ptr<platform::SerialControl> holder;
};

// One run and the log line it must leave. The text is a function because the folder's path and the
// device's name are known only once the fixture exists, long after the table is built.
struct JournalCase
{
    const char *name;
    const char *program;
    QString user;
    int exitCode;
    int priority;
    // The line's text, from the folder and the line of the run.
    std::function<QString(const Journal &)> text;
    std::function<void(Journal &)> prepare = {};
    // Folders of the C library that the run finds empty, in a mount namespace
    // of its own (root only); none: the run sees the system as it is.
    const char *hidden = nullptr;
};

class JournalRuns : public Journal, public ::testing::WithParamInterface<JournalCase>
{
};

TEST_P(JournalRuns, EachRunLeavesOneLine)
{
    const JournalCase &c = GetParam();
    // SetUp has already laid out a working folder, so a row changes only the one thing it is
    // about.
    if (c.prepare)
        c.prepare(*this);
    // A failed ASSERT inside `prepare` returns from that function alone. Without this check the
    // run would go on over a half-prepared folder and report misleading differences.
    if (HasFatalFailure())
        return;
    QString program = folder.file(QString::fromLatin1(c.program));
    RunOptions options = as(c.user);
    if (c.hidden) {
        // unshare and the shell exec the program: the line names the run's pid.
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            GTEST_SKIP() << "needs unshare";
        // The shell gets the program as $0 and execs it after the mounts. Private propagation
        // keeps the empty tmpfs folders inside this run's namespace, so the rest of the system
        // keeps its converters. The list is left unquoted in the loop so that its patterns expand;
        // a pattern that matches nothing stays literal, is no folder and is passed over. Status 77
        // is set aside for a mount that failed.
        options.arguments = {QStringLiteral("--mount"),
                             QStringLiteral("--propagation"),
                             QStringLiteral("private"),
                             QStringLiteral("/bin/sh"),
                             QStringLiteral("-c"),
                             QStringLiteral("for d in %1; do [ -d \"$d\" ] || continue; "
                                            "mount -t tmpfs none \"$d\" || exit 77; done; exec \"$0\"")
                                 .arg(QString::fromLatin1(c.hidden)),
                             program};
        program = unshare;
    }
    // Started in the background for its pid, which is compared with the one in the log line;
    // finish then waits for the end.
    BackgroundRun running(program, options);
    const int pid = running.pid();
    const RunResult run = running.finish();
    // Only the set-up of the namespace leads to a skip: status 77 from the script, or a failure
    // that unshare itself reports. A wrong status from the program still reaches the checks below.
    if (c.hidden && (run.exitCode == 77 || (run.exitCode != 0 && run.errText().startsWith(QStringLiteral("unshare")))))
        GTEST_SKIP() << "needs a mount namespace of its own";
    EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errText().toStdString();

    const std::optional<LogMessage> message = log.next();
    // Both checks are fatal: the first because the message is dereferenced from here on, the
    // second because a message without an ident was not split into fields worth comparing.
    ASSERT_TRUE(message) << "no line reached the log";
    ASSERT_FALSE(message->ident.isEmpty()) << "not in syslog form: " << message->raw.toStdString();
    EXPECT_EQ(message->ident, QString::fromLatin1(c.program));
    EXPECT_EQ(message->pid, pid);
    EXPECT_EQ(message->priority, c.priority);
    EXPECT_EQ(message->text, c.text(*this));
    // Asked after next() has taken the expected line, so anything still waiting is a second one.
    EXPECT_EQ(log.pending(), 0) << "more than one line";
}

// The port as the log names it: the link, the device it leads to and the line settings, for
// example "COM1 -> /dev/pts/7 (9600,n,8,1)". The speed is fixed in the text, so it fits only rows
// whose Set.ini says 9600.
QString onLine(const Journal &j)
{
    return QStringLiteral("COM1 -> %1 (9600,n,8,1)").arg(j.line.slavePath());
}

// Status and priority go together: 0 is a notice, 3 (reading Set.ini) and 4 (port or frame) are
// errors. The run without Set.ini ends with 2 and is still a notice, because it did nothing and
// failed at nothing.
const JournalCase kJournalCases[] = {
    {.name = "StartSentItsFrame",
     .program = "brimvale",
     .user = alarmtest::kOperator1,
     .exitCode = 0,
     .priority = kNotice,
     .text =
         [](const Journal &j) {
             return QStringLiteral("start by %1: %2: sent light on, sound 1 (mode 1)")
                 .arg(who(alarmtest::kOperator1, j.folder.path()), onLine(j));
         }},
    {.name = "StopSentItsFrame",
     .program = "quorrath",
     .user = alarmtest::kOperator2,
     .exitCode = 0,
     .priority = kNotice,
     .text =
         [](const Journal &j) {
             return QStringLiteral("stop by %1: %2: sent light off, no sound (mode 0)")
                 .arg(who(alarmtest::kOperator2, j.folder.path()), onLine(j));
         }},
    {.name = "UserOutsideTheDevicesGroup",
     .program = "brimvale",
     .user = alarmtest::kGuest,
     .exitCode = 4,
     .priority = kError,
     .text =
         [](const Journal &j) {
             // The number is the program's own and the words after it are the system's text for
             // the error. A refused permission gives 8012, a device that does not exist 8002 and a
             // held one 8005.
             return QStringLiteral("start by %1: %2: failure 8012 at opening the port: Permission denied")
                 .arg(who(alarmtest::kGuest, j.folder.path()), onLine(j));
         }},
    {.name = "MissingDevice",
     .program = "quorrath",
     .user = alarmtest::kOperator1,
     .exitCode = 4,
     .priority = kError,
     .text =
         [](const Journal &j) {
             return QStringLiteral(
                        "stop by %1: COM1 -> /dev/ttyUSB-gone (9600,n,8,1): failure 8002 at opening the port: No "
                        "such file or directory")
                 .arg(who(alarmtest::kOperator1, j.folder.path()));
         },
     .prepare =
         [](Journal &j) {
             // This removes the link and not the device behind it. A symbolic link may name a
             // target that does not exist, so the new COM1 is there but leads nowhere.
             QFile::remove(j.com1());
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyUSB-gone"), j.com1()));
         }},
    {.name = "PortHeldByAnotherProgram",
     .program = "brimvale",
     .user = alarmtest::kOperator2,
     .exitCode = 4,
     .priority = kError,
     .text =
         [](const Journal &j) {
             // "Resource temporarily unavailable" is the system's text for EAGAIN, here the answer
             // to opening a line that holdLine has taken.
             return QStringLiteral(
                        "start by %1: %2: failure 8005 at opening the port: Resource temporarily unavailable")
                 .arg(who(alarmtest::kOperator2, j.folder.path()), onLine(j));
         },
     .prepare = [](Journal &j) { j.holdLine(); }},
    {.name = "NoFrameForTheSettings",
     .program = "brimvale",
     .user = alarmtest::kOperator1,
     .exitCode = 4,
     .priority = kError,
     .text =
         [](const Journal &j) {
             // standardSetIni takes the sound before the light, so its arguments 3 and 1 come out
             // as Light=1 and Sound=3. The failure comes at writing the frame, and so this line
             // names the port, unlike the rows that fail at reading Set.ini.
             return QStringLiteral("start by %1: %2: failure 9 at writing the frame: Light=1 and Sound=3 in Set.ini "
                                   "name no working state")
                 .arg(who(alarmtest::kOperator1, j.folder.path()), onLine(j));
         },
     .prepare = [](Journal &j) { j.folder.writeSetIni(alarmtest::standardSetIni(u("COM1"), 9600, 3, 1)); }},
    {.name = "SettingThatIsNoNumber",
     .program = "quorrath",
     .user = alarmtest::kOperator1,
     .exitCode = 3,
     .priority = kError,
     .text =
         [](const Journal &j) {
             // The text ends with the value that could not be read as a number. No port is named,
             // since the run stops before it has its settings.
             return QStringLiteral("stop by %1: failure 13 at reading Set.ini: fast")
                 .arg(who(alarmtest::kOperator1, j.folder.path()));
         },
     .prepare =
         [](Journal &j) {
             j.folder.writeSetIni(alarmtest::systemSection(
                 {{u("Com"), u("COM1")}, {u("Bps"), u("fast")}, {u("Sound"), u("1")}, {u("Light"), u("1")}}));
         }},
    {.name = "NoSetIni",
     .program = "brimvale",
     .user = alarmtest::kOperator2,
     .exitCode = 2,
     .priority = kNotice,
     .text =
         [](const Journal &j) {
             return QStringLiteral("start by %1: nothing done: no %2")
                 .arg(who(alarmtest::kOperator2, j.folder.path()), j.folder.setIni());
         },
     .prepare = [](Journal &j) { QFile::remove(j.folder.setIni()); }},
    {.name = "MissingCodePageConversion",
     .program = "brimvale",
     .user = QStringLiteral("root"),
     .exitCode = 3,
     .priority = kError,
     .text =
         [](const Journal &j) {
             // No failure number here, but the name of the piece that could not be had. iconv_open
             // answers EINVAL for a conversion it does not know, which reads "Invalid argument".
             // The row runs as root because mounting needs it.
             return QStringLiteral("start by %1: failure at reading Set.ini: missing piece of the system: "
                                   "代码页 936 的转换（iconv CP936）: Invalid argument")
                 .arg(who(QStringLiteral("root"), j.folder.path()));
         },
     // A Set.ini that is not ASCII alone takes the code page's conversion.
     .prepare =
         [](Journal &j) {
             // The bytes beyond ASCII stand in a section of their own in front of the usual
             // settings: they force the conversion, while everything the run needs is still in the
             // file.
             j.folder.writeSetIni(QByteArray("[\xb1\xa8\xbe\xaf]\r\nx=\xc6\xf7\r\n") + alarmtest::standardSetIni());
         },
     .hidden = "/usr/lib/*/gconv /usr/lib/gconv /usr/lib64/gconv"},
};

INSTANTIATE_TEST_SUITE_P(Runs, JournalRuns, ::testing::ValuesIn(kJournalCases), alarmtest::rowName);

// A run beside a running instance of itself does nothing, and says so.
TEST_F(Journal, RunBesideAnInstanceSaysItDidNothing)
{
    alarmtest::HolderProcess instance = alarmtest::instanceLockHolder(brimvale);
    ASSERT_TRUE(instance.taken());
    // Options are built without as(), so the run keeps the test's own user, root. The lock counts
    // per program and user; a run as an operator would not meet the one held here.
    RunOptions options;
    options.env = log.env();
    const RunResult run = alarmtest::runProgram(brimvale, options);
    EXPECT_EQ(run.exitCode, 1);
    const std::optional<LogMessage> message = log.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, QStringLiteral("start by %1: nothing done: another run of this program by this user is "
                                            "under way")
                                 .arg(who(QStringLiteral("root"), folder.path())));
}

// ---- A log that cannot take the line ----

enum class LogState { Full, Missing, NoSocket };

struct UnreachableCase
{
    const char *name;
    LogState state;
};

class UnreachableLog : public Journal, public ::testing::WithParamInterface<UnreachableCase>
{
};

// The run sends its frame and ends as always: a full log does not hold it
// (the run's own bound would end it as timed out), a missing one is no error.
TEST_P(UnreachableLog, ChangesNothingOfTheRun)
{
    // Three ways for a log to be out of reach: a socket that takes no more, no file at all, and a
    // plain file under the socket's name.
    switch (GetParam().state) {
    case LogState::Full:
        log.fill();
        break;
    case LogState::Missing:
        log.remove();
        break;
    case LogState::NoSocket:
        log.remove();
        // The socket has to be gone first, since a socket cannot be opened as a file. Opening for
        // writing creates the plain file, and the temporary QFile closes it at once.
        ASSERT_TRUE(QFile(log.path()).open(QIODevice::WriteOnly));
        break;
    }
    RunOptions options = as(alarmtest::kOperator1);
    options.timeout = 5s;
    for (const QString &program : {brimvale, quorrath}) {
        const RunResult run = alarmtest::runProgram(program, options);
        EXPECT_FALSE(run.timedOut) << program.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.errText().toStdString();
        EXPECT_EQ(run.err, QByteArray());
        // Each run must bring exactly nine bytes: readAtLeast may return more, and the comparison
        // would show it. Reading them here also leaves the line empty for the second program.
        EXPECT_EQ(line.readAtLeast(9, 3s).size(), 9) << program.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(States, UnreachableLog,
                         ::testing::Values(UnreachableCase{"Full", LogState::Full},
                                           UnreachableCase{"Missing", LogState::Missing},
                                           UnreachableCase{"NotASocket", LogState::NoSocket}),
                         alarmtest::rowName);

// A remote line that refuses the connection: its cause comes through as the
// system gives it.
TEST_F(Journal, RemoteLineRefused)
{
    folder.copyProgram(QStringLiteral("korvane-remote-line.so"));
    // The old link has to go before the new one can take its name. The new target is an address
    // and no path, so the link leads to nothing in the file system; only its text counts.
    QFile::remove(com1());
    // Port 1 on the loopback: nobody listens there.
    ASSERT_TRUE(QFile::link(QStringLiteral("tcp://127.0.0.1:1"), com1()));
    const RunResult run = alarmtest::runProgram(brimvale, as(alarmtest::kOperator1));
    EXPECT_EQ(run.exitCode, 4);
    const std::optional<LogMessage> message = log.next();
    ASSERT_TRUE(message);
    // The number is 8002 as for a device that does not exist; the system's words after it tell the
    // two apart.
    EXPECT_EQ(message->text, QStringLiteral("start by %1: COM1 -> tcp://127.0.0.1:1 (9600,n,8,1): failure 8002 at "
                                            "opening the port: Connection refused")
                                 .arg(who(alarmtest::kOperator1, folder.path())));
}

// ---- The cause on a terminal ----

struct TerminalCase
{
    const char *name;
    QString user;
    QString boxLine;
    // An empty std::function counts as false, which the test uses to expect the box's line alone.
    std::function<QString(const Journal &)> cause; // empty: nothing after the box
    std::function<void(Journal &)> prepare = {};
};

class CauseOnTerminal : public Journal, public ::testing::WithParamInterface<TerminalCase>
{
};

// Standard error is a real terminal: the box's line, then the cause.
TEST_P(CauseOnTerminal, OneLineAfterTheBox)
{
    const TerminalCase &c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    if (HasFatalFailure())
        return;
    PseudoTerminal terminal;
    // Opened by the test, so the run's user needs no rights to the terminal device; the descriptor
    // is enough. O_NOCTTY keeps it from becoming the test's controlling terminal, and O_CLOEXEC
    // keeps this descriptor from leaking into programs under its own number.
    const int errFd = ::open(QFile::encodeName(terminal.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(errFd, 0);
    RunOptions options = as(c.user);
    options.passFd = errFd;
    // Descriptor 2 is standard error, so the program finds a terminal there.
    options.passFdAs = 2;
    const RunResult run = alarmtest::runProgram(brimvale, options);
    ::close(errFd);
    EXPECT_TRUE(run.exited);
    QString expected = c.boxLine + QLatin1Char('\n');
    if (c.cause)
        expected += u("原因 / cause: ") + c.cause(*this) + QLatin1Char('\n');
    EXPECT_EQ(QString::fromUtf8(terminal.readUntilQuiet(kQuiet)), expected);
}

// Rows of the table below copy this string while the file's globals are set up in order, so it has
// to stay above them.
const QString kNotOpened = u("串口错误\t   设备没有打开    ！   ");

const TerminalCase kTerminalCases[] = {
    {.name = "UserOutsideTheGroup",
     .user = alarmtest::kGuest,
     .boxLine = kNotOpened,
     .cause =
         [](const Journal &j) {
             const QString device = j.line.slavePath();
             // arg replaces every %1 in the text, so one argument serves the Chinese and the
             // English half.
             return u("%1 属于 dialout 组，您不在该组中 / %1 belongs to group dialout; you are not in it").arg(device);
         }},
    {.name = "DeviceWithoutGroupWrite",
     .user = alarmtest::kOperator1,
     .boxLine = kNotOpened,
     .cause =
         [](const Journal &j) {
             // Mode 0640 takes the write right from the group. The operator is a member of
             // dialout, so the cause has to speak of the mode, where the guest's row speaks of
             // membership.
             return u("%1 不允许 dialout 组写入（权限 0640） / %1 does not let group dialout write (mode 0640)")
                 .arg(j.line.slavePath());
         },
     .prepare = [](Journal &j) { ASSERT_EQ(::chmod(QFile::encodeName(j.line.slavePath()).constData(), 0640), 0); }},
    {.name = "LinkToAMissingDevice",
     .user = alarmtest::kOperator1,
     .boxLine = u("串口错误\t无效的串口号，请在参数中设定正确的端口号！"),
     .cause =
         [](const Journal &) {
             return u("COM1 指向 /dev/ttyUSB-gone，它不存在 / COM1 leads to /dev/ttyUSB-gone, which is not there");
         },
     .prepare =
         [](Journal &j) {
             QFile::remove(j.com1());
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyUSB-gone"), j.com1()));
         }},
    {.name = "PortHeld",
     .user = alarmtest::kOperator2,
     .boxLine = u("串口错误\t   该端口已经被打开，请使用其它的端口号！   "),
     .cause =
         [](const Journal &j) {
             // The test itself holds it, by the name the system gives it.
             QFile comm(QStringLiteral("/proc/self/comm"));
             // The kernel cuts this name to 15 characters, so it is read back and not taken from
             // the test program's file name. It ends with a newline, which trimmed removes.
             const QString name =
                 comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : QString();
             const QString holder = QStringLiteral("%1 (pid %2)").arg(name).arg(::getpid());
             return u("另一个程序正在使用 %1：%2 / another program is using %1: %2").arg(j.line.slavePath(), holder);
         },
     .prepare = [](Journal &j) { j.holdLine(); }},
    {.name = "NoWorkingStateForTheSettings",
     .user = alarmtest::kOperator1,
     .boxLine = u("串口错误\t其它错误,错误号:9"),
     .cause =
         [](const Journal &j) {
             return j.line.slavePath() + u(": Light=1 and Sound=3 in Set.ini name no working state");
         },
     .prepare = [](Journal &j) { j.folder.writeSetIni(alarmtest::standardSetIni(u("COM1"), 9600, 3, 1)); }},
    {.name = "NoSetIni",
     .user = alarmtest::kOperator2,
     .boxLine = u("系统出错！\t    对不起，未找到配置文件，请与开发商联系！    "),
     .cause = [](const Journal &j) { return u("没有 %1 / there is no %1").arg(j.folder.setIni()); },
     .prepare = [](Journal &j) { QFile::remove(j.folder.setIni()); }},
    // A setting that is no number: the box's report says all there is.
    {.name = "SettingThatIsNoNumber",
     .user = alarmtest::kOperator1,
     .boxLine = u("Brimvale\t运行时错误 '13'：类型不匹配"),
     .cause = {},
     .prepare =
         [](Journal &j) {
             // The same settings as in the log's row of this name. There the line names the value
             // "fast"; on the terminal nothing follows the box.
             j.folder.writeSetIni(alarmtest::systemSection(
                 {{u("Com"), u("COM1")}, {u("Bps"), u("fast")}, {u("Sound"), u("1")}, {u("Light"), u("1")}}));
         }},
};

INSTANTIATE_TEST_SUITE_P(Failures, CauseOnTerminal, ::testing::ValuesIn(kTerminalCases), alarmtest::rowName);

// A run that succeeds says nothing on the terminal; standard error that is
// no terminal keeps exactly the box's line.
TEST_F(Journal, NothingMoreWithoutAFailureOrATerminal)
{
    PseudoTerminal terminal;
    const int errFd = ::open(QFile::encodeName(terminal.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(errFd, 0);
    RunOptions options = as(alarmtest::kOperator1);
    options.passFd = errFd;
    options.passFdAs = 2;
    EXPECT_EQ(alarmtest::runProgram(brimvale, options).exitCode, 0);
    ::close(errFd);
    // A successful run shows no box either, so the terminal stays entirely empty.
    EXPECT_EQ(terminal.readUntilQuiet(kQuiet), QByteArray());

    // The guest's failure has a cause to tell, as the first terminal row shows. Here standard
    // error is not a terminal, so the output must equal the box's line and its newline, with
    // nothing after it.
    const RunResult piped = alarmtest::runProgram(brimvale, as(alarmtest::kGuest));
    EXPECT_EQ(piped.exitCode, 4);
    EXPECT_EQ(piped.errText(), kNotOpened + QLatin1Char('\n'));
}

} // namespace
