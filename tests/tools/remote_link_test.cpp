// The alarm on another machine, as the guide sets it up: the real ser2net
// with the shipped ser2net.yaml on the device's side, the package's
// alarm-link (socat) run with the unit's own command line on the controlling
// side, both on 127.0.0.1. The far device is a pseudo-terminal whose bytes the
// simulator's burst reader and decoder judge.
#include "far_device.h"

#include "setup/view_qt/setup_window.h"

#include "platform/process/program_folder.h"
#include "platform/failure/untrapped.h"
#include "platform/qt/toolkit.h"

#include "support/named_rows.h"
#include "support/holder_process.h"
#include "support/local_tcp.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/scripted_boxes.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace alarmtest;
using namespace std::chrono_literals;

namespace {

using alarmtest::PrintTo;

const QString kPackaging = QStringLiteral(ALARM_SOURCE_DIR "/packaging");
const QString kRefusedText = QStringLiteral("串口错误\t无效的串口号，请在参数中设定正确的端口号！");
const QString kHeldText = QStringLiteral("串口错误\t   该端口已经被打开，请使用其它的端口号！   ");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The children of a process, from /proc (by parent id, never by name).
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        // "pid (comm) state ppid ...": comm may hold blanks, so cut after its ')'.
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toInt() == parent)
            found.push_back(pid);
    }
    return found;
}

// The folder entry is a link whose target is not there.
bool dangles(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() && !info.exists();
}

// ser2net with the shipped example, bound to 127.0.0.1:port and the test's device.
class Ser2net
{
public:
    Ser2net(const QString &dir, quint16 port, const QString &device)
    {
        QByteArray yaml = readAll(kPackaging + QStringLiteral("/ser2net.yaml.example"));
        if (!yaml.contains("accepter: tcp,3002\n") || !yaml.contains(",/dev/ttyUSB0,9600n81,"))
            throw std::runtime_error("ser2net.yaml.example changed its accepter or connector");
        yaml.replace("accepter: tcp,3002\n", "accepter: tcp,127.0.0.1," + QByteArray::number(port) + "\n");
        yaml.replace(",/dev/ttyUSB0,", "," + QFile::encodeName(device) + ",");
        const QString config = QDir(dir).filePath(QStringLiteral("ser2net-%1.yaml").arg(port));
        writeFile(config, yaml);
        RunOptions options;
        // -n: stays in the foreground, so its pid is the one to stop; -u: no
        // UUCP lock files in the machine's /var/lock.
        options.arguments = {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config};
        m_run = std::make_unique<BackgroundRun>(QStringLiteral("/usr/sbin/ser2net"), options);
        m_up = QTest::qWaitFor([&] { return listening(port) || !m_run->running(); }, 5000) && m_run->running();
    }

    bool up() const { return m_up; }
    QString errText() { return m_run->running() ? QString() : m_run->finish(1s).errText(); }

    void stop()
    {
        m_run->terminate(SIGTERM);
        m_run->finish(5s);
    }

private:
    std::unique_ptr<BackgroundRun> m_run;
    bool m_up = false;
};

// The unit's ExecStart, with its folder made this source tree's packaging
// folder and %i the port: the very command the service runs.
QStringList unitCommand(const QString &port)
{
    const QString unit = QString::fromUtf8(readAll(kPackaging + QStringLiteral("/korvane-alarm-link@.service.in")));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^ExecStart=(.+)$"), QRegularExpression::MultilineOption).match(unit);
    if (!m.hasMatch())
        throw std::runtime_error("the unit has no ExecStart");
    QString line = m.captured(1).trimmed();
    line.replace(QStringLiteral("@ALARM_FOLDER@"), kPackaging).replace(QStringLiteral("%i"), port);
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// alarm-link as the service runs it, with the folder, run folder and settings
// file of the test.
class LinkService
{
public:
    LinkService(const QString &folder, const QString &runDir, const QString &conf, const QString &port)
        : m_pty(QDir(runDir).filePath(port))
    {
        QStringList command = unitCommand(port);
        RunOptions options;
        options.arguments = command.mid(1);
        options.env = {{QStringLiteral("KORVANE_ALARM_LINK_CONF"), conf},
                       {QStringLiteral("KORVANE_ALARM_FOLDER"), folder},
                       {QStringLiteral("KORVANE_ALARM_RUN"), runDir}};
        m_run = std::make_unique<BackgroundRun>(command.front(), options);
    }

    ~LinkService()
    {
        if (!m_run->running())
            return;
        const std::vector<pid_t> socat = childrenOf(m_run->pid());
        m_run->terminate(SIGTERM);
        m_run->finish(5s);
        for (const pid_t pid : socat)
            ::kill(pid, SIGKILL); // only if the script could not end it
    }

    // The pseudo-terminal is there and named under the run folder.
    bool waitUp()
    {
        return QTest::qWaitFor([this] { return QFileInfo(m_pty).exists() || !m_run->running(); }, 5000) &&
               m_run->running();
    }
    // The script and its socat have ended (as the unit's main process does
    // before systemd restarts it).
    RunResult waitEnded() { return m_run->finish(5s); }
    // The script's child that runs socat (the other one watches the line).
    pid_t socatPid() const
    {
        for (const pid_t pid : childrenOf(m_run->pid()))
            if (readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).startsWith("socat\0"))
                return pid;
        return -1;
    }
    bool running() { return m_run->running(); }
    // As systemctl stop ends the service's main process.
    void terminate() { m_run->terminate(SIGTERM); }

private:
    QString m_pty;
    std::unique_ptr<BackgroundRun> m_run;
};

class RemoteAlarm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Everything the operators' runs reach must be traversable by them.
        for (const QString &dir : {m_folder.path(), m_work.path()})
            QFile::setPermissions(dir, QFile::permissions(dir) | QFile::ExeGroup | QFile::ExeOther | QFile::ReadGroup |
                                           QFile::ReadOther);
        m_brimvale = m_folder.copyProgram(QStringLiteral("brimvale"));
        m_quorrath = m_folder.copyProgram(QStringLiteral("quorrath"));
        m_folder.writeSetIni(standardSetIni(QStringLiteral("COM2"), 9600, 1, 1));
        m_device = std::make_unique<FarDevice>(work(QStringLiteral("device")));
    }

    void TearDown() override
    {
        m_form.reset();
        platform::setProgramFolder({});
    }

    QString work(const QString &name) const { return QDir(m_work.path()).filePath(name); }
    QString runDir() const { return work(QStringLiteral("run")); }
    QString com2() const { return m_folder.file(QStringLiteral("COM2")); }

    // The device's side on a fresh port, and the link to it.
    void bringUp()
    {
        m_port = freeTcpPort();
        startServer();
        startLink(m_port);
    }

    void startServer()
    {
        m_server = std::make_unique<Ser2net>(m_work.path(), m_port, work(QStringLiteral("device")));
        ASSERT_TRUE(m_server->up()) << m_server->errText().toStdString();
    }

    void startLink(quint16 port, bool expectUp = true)
    {
        const QString conf = work(QStringLiteral("link-COM2.conf"));
        writeFile(conf, "# test\nHOST=127.0.0.1\nPORT=" + QByteArray::number(port) + "\n");
        m_link.reset();
        m_link = std::make_unique<LinkService>(m_folder.path(), runDir(), conf, QStringLiteral("COM2"));
        if (expectUp) {
            ASSERT_TRUE(m_link->waitUp()) << m_link->waitEnded().errText().toStdString();
        }
    }

    RunResult run(const QString &program, const QString &user = {})
    {
        RunOptions options;
        options.user = user;
        return runProgram(program, options);
    }

    static void expectSent(const RunResult &r)
    {
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.exitCode << " " << r.errText().toStdString();
    }

    static void expectRefused(const RunResult &r, const QString &text = kRefusedText)
    {
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 4) << r.errText().toStdString();
        QString err = r.errText();
        if (err.endsWith(QLatin1Char('\n')))
            err.chop(1);
        EXPECT_EQ(err.toStdString(), text.toStdString());
    }

    // Tessaly's window on the same folder, loaded.
    void openTessaly()
    {
        platform::setProgramFolder(m_folder.corePath());
        m_form = std::make_unique<tessaly::SetupWindow>();
        ASSERT_FALSE(m_form->behaviour().load().has_value());
        m_form->show();
    }

    void click(QAbstractButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
    }

    ProgramFolder m_folder;
    QTemporaryDir m_work;
    QString m_brimvale;
    QString m_quorrath;
    quint16 m_port = 0;
    std::unique_ptr<FarDevice> m_device;
    std::unique_ptr<Ser2net> m_server;
    std::unique_ptr<LinkService> m_link;
    ProgramTrap m_trap;
    ScriptedBoxes m_boxes;
    std::unique_ptr<tessaly::SetupWindow> m_form;
};

} // namespace

TEST_F(RemoteAlarm, EveryProgramsFrameArrivesWholeAndInOrderThroughOneLink)
{
    ASSERT_NO_FATAL_FAILURE(bringUp());
    EXPECT_EQ(QFileInfo(com2()).symLinkTarget(), QDir(runDir()).filePath(QStringLiteral("COM2")));
    const pid_t socat = m_link->socatPid();
    ASSERT_GT(socat, 0);

    expectSent(run(m_brimvale));
    EXPECT_EQ(m_device->next(), "mode 1: light on, sound 1");
    expectSent(run(m_quorrath));
    EXPECT_EQ(m_device->next(), "mode 0: light off, no sound");

    openTessaly();
    click(m_form->lightGroup()->button(0));
    click(m_form->soundGroup()->button(1));
    click(m_form->testButton());
    EXPECT_EQ(m_device->next(), "mode 3: light off, sound 1");
    click(m_form->allOffButton());
    EXPECT_EQ(m_device->next(), "mode 0: light off, no sound");
    for (const auto &box : m_boxes.shown())
        ADD_FAILURE() << "box " << platform::toUtf8(box.title) << ": " << platform::toUtf8(box.text);

    expectSent(run(m_brimvale));
    EXPECT_EQ(m_device->next(), "mode 1: light on, sound 1");
    EXPECT_EQ(m_device->unexpected(), "");
    // One socat carried all five: no program's close ended the link.
    EXPECT_TRUE(m_link->running());
    EXPECT_EQ(m_link->socatPid(), socat);
}

TEST_F(RemoteAlarm, ASecondProgramGets8005WhileTessalyHoldsTheRemotePort)
{
    ASSERT_NO_FATAL_FAILURE(bringUp());
    openTessaly();
    click(m_form->testButton());
    EXPECT_EQ(m_device->next(), "mode 1: light on, sound 1");

    expectRefused(run(m_brimvale), kHeldText);
    expectRefused(run(m_quorrath), kHeldText);
    EXPECT_EQ(m_device->unexpected(), "");

    click(m_form->allOffButton());
    EXPECT_EQ(m_device->next(), "mode 0: light off, no sound");
    expectSent(run(m_brimvale));
    EXPECT_EQ(m_device->next(), "mode 1: light on, sound 1");
}

// The pseudo-terminal is the dialout group's, as the folder's devices are.
TEST_F(RemoteAlarm, DialoutMembersReachTheRemotePortAndOthersDoNot)
{
    if (!operatorsAvailable())
        GTEST_SKIP() << "needs root and the operators fixture";
    ASSERT_NO_FATAL_FAILURE(bringUp());
    expectSent(run(m_brimvale, kOperator1));
    EXPECT_EQ(m_device->next(), "mode 1: light on, sound 1");
    const RunResult guest = run(m_quorrath, kGuest);
    EXPECT_EQ(guest.exitCode, 4) << guest.errText().toStdString();
    EXPECT_TRUE(guest.errText().startsWith(QStringLiteral("串口错误\t"))) << guest.errText().toStdString();
    expectSent(run(m_quorrath, kOperator2));
    EXPECT_EQ(m_device->next(), "mode 0: light off, no sound");
    EXPECT_EQ(m_device->unexpected(), "");
}

// socat's own descriptor keeps the pseudo-terminal alive, so the exclusive
// mark (TIOCEXCL) of a program killed while it held the port would outlive
// it; then every operator would get 8005 until the link restarts. The holder
// takes the line as a serial layer does: open, then the exclusive mark.
TEST_F(RemoteAlarm, AProgramKilledWhileHoldingTheRemotePortLocksNobodyOut)
{
    if (!operatorsAvailable())
        GTEST_SKIP() << "needs root and the operators fixture";
    ASSERT_NO_FATAL_FAILURE(bringUp());
    const uid_t uid = uidOf(kOperator1);
    const gid_t dialout = gidOf(QStringLiteral("dialout"));
    const QByteArray device = QFile::encodeName(com2());
    HolderProcess holder([&](const HolderProcess::Hold &hold) {
        if (::setgroups(1, &dialout) != 0 || ::setgid(dialout) != 0 || ::setuid(uid) != 0) {
            hold(false);
            return;
        }
        const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        hold(fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0);
    });
    ASSERT_TRUE(holder.taken());
    // Held, it stays refused to the others, also once the link had time to look.
    QTest::qWait(1500);
    expectRefused(run(m_brimvale, kOperator2), kHeldText);

    holder.kill();
    RunResult r;
    for (int attempt = 0; attempt < 20; ++attempt) {
        r = run(m_brimvale, kOperator2);
        if (r.exitCode != 4)
            break;
        ASSERT_TRUE(r.errText().startsWith(kHeldText)) << r.errText().toStdString();
        QTest::qWait(250);
    }
    expectSent(r);
    EXPECT_EQ(m_device->next(), "mode 1: light on, sound 1");
    EXPECT_EQ(m_device->unexpected(), "");
}

// ---- The link down: every run fails, none writes into nowhere ----

enum class Fault { ServerStopped, ConnectionRefused, SocatKilled, ServiceStopped };

struct LinkFault
{
    const char *name;
    Fault fault;
};

class RemoteAlarmDown : public RemoteAlarm, public ::testing::WithParamInterface<LinkFault>
{
};

TEST_P(RemoteAlarmDown, RunsFailWith8002UntilTheLinkIsBackThenTheFrameArrives)
{
    const Fault fault = GetParam().fault;
    if (fault == Fault::ConnectionRefused) {
        // Nobody listens on the port: socat cannot connect and ends.
        m_port = freeTcpPort();
        startLink(m_port, false);
        const RunResult ended = m_link->waitEnded();
        EXPECT_NE(ended.exitCode, 0) << ended.errText().toStdString();
        EXPECT_TRUE(ended.errText().contains(QStringLiteral("Connection refused"))) << ended.errText().toStdString();
    } else {
        ASSERT_NO_FATAL_FAILURE(bringUp());
        expectSent(run(m_brimvale));
        EXPECT_EQ(m_device->next(), "mode 1: light on, sound 1");
        if (fault == Fault::ServerStopped) {
            m_server->stop();
        } else if (fault == Fault::ServiceStopped) {
            m_link->terminate();
        } else {
            const pid_t socat = m_link->socatPid();
            ASSERT_GT(socat, 0);
            ASSERT_EQ(::kill(socat, SIGKILL), 0);
        }
        const RunResult ended = m_link->waitEnded();
        EXPECT_FALSE(ended.timedOut);
        if (fault == Fault::ServiceStopped) {
            // The status the unit counts as a clean stop (SuccessExitStatus=143).
            EXPECT_EQ(ended.exitCode, 143) << ended.errText().toStdString();
        }
    }

    // COM2 stays, a link into nothing: no fallback to /dev/ttyS1.
    EXPECT_TRUE(dangles(com2())) << QFileInfo(com2()).symLinkTarget().toStdString();
    EXPECT_FALSE(QFileInfo(QDir(runDir()).filePath(QStringLiteral("COM2"))).isSymLink());
    expectRefused(run(m_brimvale));
    expectRefused(run(m_quorrath));
    EXPECT_EQ(m_device->unexpected(), "");

    // Back as the service's restart brings it: the same command again.
    if (fault == Fault::ServerStopped || fault == Fault::ConnectionRefused) {
        ASSERT_NO_FATAL_FAILURE(startServer());
    }
    ASSERT_NO_FATAL_FAILURE(startLink(m_port));
    expectSent(run(m_quorrath));
    EXPECT_EQ(m_device->next(), "mode 0: light off, no sound");
    EXPECT_EQ(m_device->unexpected(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, RemoteAlarmDown,
                         ::testing::Values(LinkFault{.name = "ServerStopped", .fault = Fault::ServerStopped},
                                           LinkFault{.name = "ConnectionRefused", .fault = Fault::ConnectionRefused},
                                           LinkFault{.name = "SocatKilled", .fault = Fault::SocatKilled},
                                           LinkFault{.name = "ServiceStopped", .fault = Fault::ServiceStopped}),
                         alarmtest::rowName);

// ---- What the service refuses ----

TEST_F(RemoteAlarm, TheServiceLeavesAFolderEntryThatIsNoLinkAlone)
{
    writeFile(com2(), "not a device");
    m_port = freeTcpPort();
    startLink(m_port, false);
    const RunResult ended = m_link->waitEnded();
    EXPECT_EQ(ended.exitCode, 3) << ended.errText().toStdString();
    EXPECT_EQ(readAll(com2()), QByteArray("not a device"));
}

struct BadSettings
{
    const char *name;
    const char *port;     // the unit's instance
    const char *settings; // the file's text; nullptr: no file
};

class LinkServiceRefuses : public RemoteAlarm, public ::testing::WithParamInterface<BadSettings>
{
};

TEST_P(LinkServiceRefuses, BadSettingsEndItWithStatus2AndTouchNothing)
{
    const BadSettings &b = GetParam();
    const QString conf = work(QStringLiteral("link.conf"));
    if (b.settings)
        writeFile(conf, b.settings);
    LinkService link(m_folder.path(), runDir(), conf, QString::fromLatin1(b.port));
    const RunResult ended = link.waitEnded();
    EXPECT_EQ(ended.exitCode, 2) << ended.errText().toStdString();
    EXPECT_TRUE(ended.errText().startsWith(QStringLiteral("alarm-link: "))) << ended.errText().toStdString();
    EXPECT_FALSE(QFileInfo(com2()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(runDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkServiceRefuses,
    ::testing::Values(
        BadSettings{.name = "NoSettingsFile", .port = "COM2", .settings = nullptr},
        BadSettings{.name = "NoHost", .port = "COM2", .settings = "PORT=3002\n"},
        BadSettings{.name = "NoPort", .port = "COM2", .settings = "HOST=127.0.0.1\n"},
        BadSettings{.name = "PortNotANumber", .port = "COM2", .settings = "HOST=a\nPORT=ser2net\n"},
        BadSettings{.name = "PortTooLarge", .port = "COM2", .settings = "HOST=a\nPORT=65536\n"},
        BadSettings{.name = "HostWithSocatSyntax", .port = "COM2", .settings = "HOST=a,fork\nPORT=3002\n"},
        BadSettings{.name = "InstanceNotAPort", .port = "COM10", .settings = "HOST=127.0.0.1\nPORT=3002\n"}),
    alarmtest::rowName);
