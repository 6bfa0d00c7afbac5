// The alarm on another machine, as the guide sets it up: the real ser2net with
// the shipped examples (RFC 2217, raw TCP, TLS with a client certificate) on
// 127.0.0.1, the device a pseudo-terminal; the folder's COMn a link whose text
// is the line's address. Each run of Brimvale and Quorrath, and Tessaly's
// behaviour in this process, connects itself; what reaches the far line, and
// its settings at that moment, are read from the pseudo-terminal.
#include "frame_decoder.h"

#include "setup/form1_behaviour.h"

#include "platform/process/plugin.h"

#include "support/test_files.h"
#include "support/local_tcp.h"
#include "support/log_socket.h"
#include "support/package_folder.h"
#include "support/named_rows.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/test_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace alarmtest;
using namespace std::chrono_literals;

namespace {

using alarmtest::PrintTo;

const QString kPackaging = QStringLiteral(ALARM_SOURCE_DIR "/packaging");
const QString kModule = QStringLiteral("korvane-remote-line.so");
const QString kRefusedText = QStringLiteral("串口错误\t无效的串口号，请在参数中设定正确的端口号！");
const QString kHeldText = QStringLiteral("串口错误\t   该端口已经被打开，请使用其它的端口号！   ");
const QString kNotOpenText = QStringLiteral("串口错误\t   设备没有打开    ！   ");

using alarmtest::readAll;

using alarmtest::writeFile;

// What arrived on the far line in one burst, and the line's settings when its
// first byte came (ser2net gives the line back its own settings once the
// client has gone).
struct Arrival
{
    QByteArray bytes;
    termios line{};
};

// The alarm's end of the line. A thread of its own reads it, so that the
// settings are caught while a run (or Tessaly's click, inside this process)
// still holds the line.
class FarDevice
{
public:
    explicit FarDevice(const QString &linkPath)
    {
        m_line.linkAs(linkPath);
        m_reader = std::thread([this] { readLoop(); });
    }
    ~FarDevice()
    {
        m_stop = true;
        m_reader.join();
    }

    // The next burst, or nothing within `timeout`.
    std::optional<Arrival> next(std::chrono::milliseconds timeout = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_bursts.empty()) {
                    Arrival a = m_bursts.front();
                    m_bursts.pop_front();
                    return a;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // The English state of the next burst, or why there is none.
    std::string nextState(std::chrono::milliseconds timeout = 5s)
    {
        const std::optional<Arrival> a = next(timeout);
        return a ? alarmsim::describeEnglish(alarmsim::decodeBurst(a->bytes)).toStdString() : "(nothing arrived)";
    }

    // Bytes that arrived within `wait` and were not taken yet, in hex.
    std::string unexpected(std::chrono::milliseconds wait = 400ms)
    {
        std::this_thread::sleep_for(wait);
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const Arrival &a : m_bursts)
            all += alarmsim::hexBytes(a.bytes).toStdString() + "; ";
        m_bursts.clear();
        return all;
    }

private:
    // A burst ends when the line has been quiet this long.
    static constexpr std::chrono::milliseconds kGap{60};

    void readLoop()
    {
        Arrival current;
        bool inBurst = false;
        while (!m_stop) {
            pollfd ready{m_line.masterFd(), POLLIN, 0};
            const int n = ::poll(&ready, 1, static_cast<int>(kGap.count()));
            if (n > 0 && (ready.revents & POLLIN)) {
                if (!inBurst)
                    current.line = m_line.lineSettings();
                char buf[256];
                const ssize_t got = ::read(m_line.masterFd(), buf, sizeof buf);
                if (got > 0) {
                    current.bytes.append(buf, static_cast<qsizetype>(got));
                    inBurst = true;
                    continue;
                }
            }
            if (n > 0 && !(ready.revents & POLLIN))
                std::this_thread::sleep_for(kGap); // the slave side is closed: nothing to read
            if (inBurst && n == 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bursts.push_back(current);
                current = {};
                inBurst = false;
            }
        }
    }

    PseudoTerminal m_line;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<Arrival> m_bursts;
};

// The far line's settings as a text like "19200 8N1 no flow control".
std::string lineText(const termios &t)
{
    const char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    const int bits = (t.c_cflag & CSIZE) == CS8   ? 8
                     : (t.c_cflag & CSIZE) == CS7 ? 7
                     : (t.c_cflag & CSIZE) == CS6 ? 6
                                                  : 5;
    const char *flow = (t.c_cflag & CRTSCTS) ? "RTS/CTS" : (t.c_iflag & IXON) ? "XON/XOFF" : "no flow control";
    return std::to_string(baudOf(t)) + " " + std::to_string(bits) + parity + ((t.c_cflag & CSTOPB) ? "2" : "1") + " " +
           flow;
}

// Tessaly's window as its behaviour sees it: nothing to show here.
class NoView : public tessaly::Form1View
{
public:
    void addEntries(tessaly::Control, std::span<const std::u16string_view>) override {}
    void selectEntry(tessaly::Control, int) override {}
    void selectOption(tessaly::Control) override {}
    void enable(tessaly::Control, bool) override {}
    void showPending(platform::TextView) override {}
};

// Which of the shipped ser2net examples, and how it is served.
enum class Served { Rfc2217, RawTcp, Tls };

// Names of the TLS files the test makes with openssl.
struct TlsFiles
{
    QString dir;
    QString file(const char *name) const { return QDir(dir).filePath(QString::fromLatin1(name)); }
};

// ser2net with a shipped example, bound to 127.0.0.1:port and the test's
// device, its far line starting at `farSettings` (ser2net's "9600n82").
class Ser2net
{
public:
    Ser2net(const QString &dir, quint16 port, const QString &device, Served served, const QByteArray &farSettings,
            const TlsFiles &tls = {})
    {
        const QString example = kPackaging + (served == Served::Tls ? QStringLiteral("/ser2net-tls.yaml.example")
                                                                    : QStringLiteral("/ser2net.yaml.example"));
        QByteArray yaml = readAll(example);
        const auto replace = [&](const QByteArray &from, const QByteArray &to) {
            if (!yaml.contains(from))
                throw std::runtime_error(example.toStdString() + " no longer holds " + from.toStdString());
            yaml.replace(from, to);
        };
        const QByteArray portText = QByteArray::number(port);
        if (served == Served::Tls) {
            replace(",tcp,192.0.2.20,3003\n", ",tcp,127.0.0.1," + portText + "\n");
            replace("/etc/ser2net/korvane/ser2net.key", QFile::encodeName(tls.file("ser2net.key")));
            replace("/etc/ser2net/korvane/ser2net.crt", QFile::encodeName(tls.file("ser2net.crt")));
            replace("authdir: /etc/ser2net/korvane/auth", "authdir: " + QFile::encodeName(tls.file("auth")));
        } else {
            replace(
                "accepter: telnet(rfc2217),tcp,192.0.2.20,3002\n",
                (served == Served::RawTcp ? "accepter: tcp,127.0.0.1," : "accepter: telnet(rfc2217),tcp,127.0.0.1,") +
                    portText + "\n");
        }
        replace("serialdev,/dev/ttyUSB0,9600n81,local",
                "serialdev," + QFile::encodeName(device) + "," + farSettings + ",local");
        replace("remaddr: 192.0.2.10,0", "remaddr: 127.0.0.1,0");
        const QString config = QDir(dir).filePath(QStringLiteral("ser2net-%1.yaml").arg(port));
        writeFile(config, yaml);
        RunOptions options;
        // -n: stays in the foreground, so its pid is the one to stop; -u: no
        // UUCP lock files in the machine's /var/lock.
        options.arguments = {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config};
        options.discardOutput = true;
        m_run = std::make_unique<BackgroundRun>(QStringLiteral("/usr/sbin/ser2net"), options);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!listening(port) && m_run->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        m_up = listening(port) && m_run->running();
    }
    ~Ser2net()
    {
        if (m_run->running()) {
            m_run->terminate(SIGKILL);
            ::kill(m_run->pid(), SIGCONT);
            m_run->finish(5s);
        }
    }

    bool up() const { return m_up; }
    pid_t pid() const { return m_run->pid(); }

    void stop()
    {
        m_run->terminate(SIGTERM);
        m_run->finish(5s);
    }

private:
    std::unique_ptr<BackgroundRun> m_run;
    bool m_up = false;
};

// A server of the test's own on 127.0.0.1, for what ser2net never does: it
// takes connections and answers nothing at all (Silent), or it speaks just
// enough RFC 2217 to take a client on and set its line, and ends the
// connection the moment the 9 bytes of a frame have come (TakesTheFrameAndGoes).
class OwnServer
{
public:
    enum class Manner { Silent, TakesTheFrameAndGoes };

    OwnServer(quint16 port, Manner manner) : m_manner(manner)
    {
        m_listener = alarmtest::listenOnLoopback(port, 8);
        m_thread = std::thread([this] { serve(); });
    }
    ~OwnServer()
    {
        m_stop = true;
        m_thread.join();
        for (const Client &c : m_clients)
            ::close(c.fd);
        ::close(m_listener);
    }

    // The data bytes (telnet's commands taken out) that came before the end.
    QByteArray frame() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frame;
    }
    int connections() const { return m_connections; }

private:
    static constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253, kDont = 254,
                                   kComPort = 44;

    struct Client
    {
        int fd = -1;
        QByteArray pending; // bytes not yet parsed
        QByteArray data;
        bool done = false;
    };

    void serve()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (const Client &c : m_clients)
                fds.push_back({c.done ? -1 : c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    m_clients.push_back(Client{.fd = fd, .pending = {}, .data = {}, .done = false});
                    ++m_connections;
                }
            }
            for (std::size_t i = 1; i < fds.size() && i - 1 < m_clients.size(); ++i) {
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)))
                    take(m_clients[i - 1]);
            }
        }
    }

    void take(Client &c)
    {
        char buf[512];
        const ssize_t got = ::read(c.fd, buf, sizeof buf);
        if (got <= 0) {
            c.done = true;
            return;
        }
        if (m_manner == Manner::Silent)
            return; // read, never answered
        c.pending.append(buf, static_cast<qsizetype>(got));
        QByteArray answer;
        qsizetype at = 0;
        const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(c.pending[i]); };
        while (at < c.pending.size()) {
            if (byte(at) != kIac) {
                c.data.append(c.pending[at++]);
                if (c.data.size() == 9) {
                    // The frame is in: the connection ends before anything
                    // after it is answered.
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_frame = c.data;
                    }
                    send(c.fd, answer);
                    ::shutdown(c.fd, SHUT_RDWR);
                    c.done = true;
                    return;
                }
                continue;
            }
            if (at + 1 >= c.pending.size())
                break;
            const unsigned char command = byte(at + 1);
            if (command == kIac) {
                c.data.append(char(kIac));
                at += 2;
            } else if (command == kWill || command == kWont || command == kDo || command == kDont) {
                if (at + 2 >= c.pending.size())
                    break;
                const unsigned char option = byte(at + 2);
                unsigned char reply = 0;
                if (command == kWill)
                    reply = option == kComPort ? kDo : kDont;
                else if (command == kDo)
                    reply = option == kComPort ? kWill : kWont;
                if (reply) {
                    const char reply3[] = {char(kIac), char(reply), char(option)};
                    answer.append(reply3, 3);
                }
                at += 3;
            } else if (command == kSb) {
                const qsizetype end = c.pending.indexOf(QByteArray("\xff\xf0", 2), at + 2);
                if (end < 0)
                    break;
                QByteArray sub = c.pending.mid(at, end + 2 - at);
                // A COM-PORT-OPTION request is answered with its code + 100
                // and the value asked for.
                if (sub.size() >= 4 && static_cast<unsigned char>(sub[2]) == kComPort)
                    sub[3] = char(static_cast<unsigned char>(sub[3]) + 100);
                answer.append(sub);
                at = end + 2;
            } else {
                at += 2;
            }
        }
        c.pending.remove(0, at);
        send(c.fd, answer);
    }

    static void send(int fd, const QByteArray &bytes)
    {
        if (!bytes.isEmpty())
            (void)!::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    }

    Manner m_manner;
    int m_listener = -1;
    std::vector<Client> m_clients;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    QByteArray m_frame;
};

class RemoteLine : public ::testing::Test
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
        m_folder.copyProgram(kModule);
        m_device = std::make_unique<FarDevice>(work(QStringLiteral("device")));
        setRate(9600);
    }

    void TearDown() override { m_tessaly.reset(); }

    QString work(const QString &name) const { return QDir(m_work.path()).filePath(name); }
    QString com2() const { return m_folder.file(QStringLiteral("COM2")); }
    void setRate(int bps) { m_folder.writeSetIni(standardSetIni(QStringLiteral("COM2"), bps, 1, 1)); }

    // COM2 names `address`, as alarm-port makes it.
    void linkCom2(const QString &address)
    {
        QFile::remove(com2());
        ASSERT_EQ(::symlink(QFile::encodeName(address).constData(), QFile::encodeName(com2()).constData()), 0);
    }

    QString address(const char *scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_port);
    }

    void serve(Served served = Served::Rfc2217, const QByteArray &farSettings = "9600n81")
    {
        if (m_port == 0)
            m_port = freeTcpPort();
        m_server.reset();
        m_server = std::make_unique<Ser2net>(m_work.path(), m_port, work(QStringLiteral("device")), served, farSettings,
                                             m_tls);
        ASSERT_TRUE(m_server->up()) << "ser2net did not come up on " << m_port;
        if (served != Served::Tls) {
            ASSERT_NO_FATAL_FAILURE(linkCom2(address(served == Served::RawTcp ? "tcp" : "rfc2217")));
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

    static void expectRefused(const RunResult &r, const QString &text)
    {
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 4) << r.errText().toStdString();
        QString err = r.errText();
        if (err.endsWith(QLatin1Char('\n')))
            err.chop(1);
        EXPECT_EQ(err.toStdString(), text.toStdString());
    }

    // Tessaly on the same folder, loaded.
    void openTessaly()
    {
        m_services.setProgramFolder(m_folder.corePath());
        m_tessaly = std::make_unique<tessaly::Form1Behaviour>(m_services, m_view);
        ASSERT_FALSE(m_tessaly->load().has_value());
    }
    // "参数测试" and "全部关闭", as the operator clicks them.
    void test() { EXPECT_FALSE(m_tessaly->testClicked().has_value()); }
    void allOff() { EXPECT_FALSE(m_tessaly->allOffClicked().has_value()); }

    void expectNoBoxes()
    {
        for (const auto &box : m_services.shown())
            ADD_FAILURE() << "box " << platform::toUtf8(box.title) << ": " << platform::toUtf8(box.text);
    }

    ProgramFolder m_folder;
    QTemporaryDir m_work;
    QString m_brimvale;
    QString m_quorrath;
    quint16 m_port = 0;
    TlsFiles m_tls;
    std::unique_ptr<FarDevice> m_device;
    std::unique_ptr<Ser2net> m_server;
    TestServices m_services;
    NoView m_view;
    std::unique_ptr<tessaly::Form1Behaviour> m_tessaly;
};

// ---- The rate of Set.ini or of Tessaly's list reaches the far line ----

enum class Sender { Brimvale, Quorrath, Tessaly };

struct RateRow
{
    const char *name;
    Sender sender;
    int bps;
    const char *farStart; // ser2net's settings for the line before the run
};

class RemoteLineSettings : public RemoteLine, public ::testing::WithParamInterface<RateRow>
{
};

TEST_P(RemoteLineSettings, TheFarLineRunsAtTheChosenRate8N1WithoutFlowControlWhenTheFrameArrives)
{
    const RateRow &row = GetParam();
    setRate(row.bps);
    ASSERT_NO_FATAL_FAILURE(serve(Served::Rfc2217, row.farStart));
    const std::string settings = std::to_string(row.bps) + " 8N1 no flow control";

    std::vector<std::pair<std::string, std::string>> expected; // state, settings
    switch (row.sender) {
    case Sender::Brimvale:
        expectSent(run(m_brimvale));
        expected = {{"mode 1: light on, sound 1", settings}};
        break;
    case Sender::Quorrath:
        expectSent(run(m_quorrath));
        expected = {{"mode 0: light off, no sound", settings}};
        break;
    case Sender::Tessaly:
        openTessaly();
        ASSERT_EQ(m_tessaly->choice().rate, platform::fromUtf8(std::to_string(row.bps)));
        m_tessaly->lightClicked(0);
        m_tessaly->soundClicked(1);
        test();
        std::this_thread::sleep_for(200ms); // an operator's pause: two bursts on the far line
        allOff();
        expectNoBoxes();
        expected = {{"mode 3: light off, sound 1", settings}, {"mode 0: light off, no sound", settings}};
        break;
    }
    for (const auto &[state, line] : expected) {
        const std::optional<Arrival> a = m_device->next();
        ASSERT_TRUE(a.has_value()) << "nothing arrived for " << state;
        EXPECT_EQ(alarmsim::describeEnglish(alarmsim::decodeBurst(a->bytes)).toStdString(), state);
        EXPECT_EQ(lineText(a->line), line);
    }
    EXPECT_EQ(m_device->unexpected(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteLineSettings,
    ::testing::Values(
        RateRow{
            .name = "Brimvale19200FromTwoStopBits", .sender = Sender::Brimvale, .bps = 19200, .farStart = "9600n82"},
        RateRow{.name = "Brimvale4800FromOneStopBit", .sender = Sender::Brimvale, .bps = 4800, .farStart = "115200n81"},
        RateRow{.name = "Quorrath19200FromOneStopBit", .sender = Sender::Quorrath, .bps = 19200, .farStart = "9600n81"},
        RateRow{
            .name = "Quorrath4800FromTwoStopBits", .sender = Sender::Quorrath, .bps = 4800, .farStart = "115200e72"},
        RateRow{.name = "Tessaly19200FromTwoStopBits", .sender = Sender::Tessaly, .bps = 19200, .farStart = "9600n82"},
        RateRow{.name = "Tessaly4800FromOneStopBit", .sender = Sender::Tessaly, .bps = 4800, .farStart = "9600n81"}),
    alarmtest::rowName);

// ---- Whoever holds the line, the others are told so ----

TEST_F(RemoteLine, WhileTessalyHoldsTheLineTheCommandProgramsGet8005AndWriteNothing)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    openTessaly();
    test();
    EXPECT_EQ(m_device->nextState(), "mode 1: light on, sound 1");

    expectRefused(run(m_brimvale), kHeldText);
    expectRefused(run(m_quorrath), kHeldText);
    EXPECT_EQ(m_device->unexpected(), "");

    allOff();
    EXPECT_EQ(m_device->nextState(), "mode 0: light off, no sound");
    expectNoBoxes();
    expectSent(run(m_brimvale));
    EXPECT_EQ(m_device->nextState(), "mode 1: light on, sound 1");
}

// ---- Nobody there ----

struct AbsentRow
{
    const char *name;
    const char *address; // %1: a TCP port nobody listens on
};

class RemoteLineAbsent : public RemoteLine, public ::testing::WithParamInterface<AbsentRow>
{
};

TEST_P(RemoteLineAbsent, RunsEndWith8002AndStatus4)
{
    const quint16 port = freeTcpPort();
    ASSERT_NO_FATAL_FAILURE(linkCom2(QString::fromLatin1(GetParam().address).arg(port)));
    expectRefused(run(m_brimvale), kRefusedText);
    expectRefused(run(m_quorrath), kRefusedText);
    EXPECT_EQ(m_device->unexpected(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteLineAbsent,
    ::testing::Values(AbsentRow{.name = "NobodyListensRfc2217", .address = "rfc2217://127.0.0.1:%1"},
                      AbsentRow{.name = "NobodyListensRawTcp", .address = "tcp://127.0.0.1:%1"},
                      AbsentRow{.name = "UnknownHost", .address = "rfc2217://alarm.invalid:%1"},
                      AbsentRow{.name = "NotAnAddress", .address = "rfc2217://127.0.0.1:%1,kickolduser"},
                      AbsentRow{.name = "UnknownKind", .address = "ssh://127.0.0.1:%1"}),
    alarmtest::rowName);

TEST_F(RemoteLine, AfterSer2netStopsRunsGet8002AndOnceItIsBackTheFrameArrives)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    expectSent(run(m_brimvale));
    EXPECT_EQ(m_device->nextState(), "mode 1: light on, sound 1");
    m_server->stop();
    expectRefused(run(m_brimvale), kRefusedText);
    expectRefused(run(m_quorrath), kRefusedText);
    EXPECT_EQ(m_device->unexpected(), "");
    ASSERT_NO_FATAL_FAILURE(serve());
    expectSent(run(m_quorrath));
    EXPECT_EQ(m_device->nextState(), "mode 0: light off, no sound");
}

// ser2net killed or stopped at a random moment around the write: a run that
// ends with 0 has had its frame reach the far line; any other end is
// reported with a number. Nothing stays stuck beyond the bounds.
TEST_F(RemoteLine, NoRunEndsWith0UnlessItsFrameReachedTheFarLineWhenSer2netDiesOrStops)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 8000);
    int sent = 0;
    int failed = 0;
    for (int round = 0; round < 24; ++round) {
        ASSERT_NO_FATAL_FAILURE(serve());
        const int signal = round % 2 == 0 ? SIGKILL : SIGSTOP;
        const pid_t server = m_server->pid();
        const auto delay = std::chrono::microseconds(delayUs(random));
        RunOptions options;
        options.timeout = 15s;
        BackgroundRun runInFlight(round % 3 == 0 ? m_quorrath : m_brimvale, options);
        std::this_thread::sleep_for(delay);
        ::kill(server, signal);
        const RunResult r = runInFlight.finish(15s);
        ASSERT_FALSE(r.timedOut) << "round " << round;
        const std::optional<Arrival> arrived = m_device->next(300ms);
        if (r.exited && r.exitCode == 0) {
            ++sent;
            EXPECT_TRUE(arrived.has_value())
                << "round " << round << ": status 0, nothing on the far line ("
                << (signal == SIGKILL ? "killed" : "stopped") << " after " << delay.count() << " us)";
        } else {
            ++failed;
            EXPECT_TRUE(r.exited) << "round " << round << ": ended by a signal";
            EXPECT_EQ(r.exitCode, 4) << r.errText().toStdString();
            EXPECT_TRUE(r.errText().startsWith(QStringLiteral("串口错误\t"))) << r.errText().toStdString();
        }
        m_server.reset();
        m_device->unexpected(0ms);
    }
    // Both ends were met, else the moments chosen missed the write.
    RecordProperty("sent", sent);
    RecordProperty("failed", failed);
    EXPECT_GT(failed, 0);
}

// ---- The module is loaded only when no other user can have put it there ----

enum class Plant { None, ModuleOthersMayWrite, ModuleALink, FolderOthersMayWrite };

struct ModuleRow
{
    const char *name;
    Plant plant;
};

class RemoteLineModule : public RemoteLine, public ::testing::WithParamInterface<ModuleRow>
{
};

TEST_P(RemoteLineModule, ALinkOrAFileOrFolderOthersMayWriteIsRefusedWith8012)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    const QString module = m_folder.file(kModule);
    switch (GetParam().plant) {
    case Plant::None:
        break;
    case Plant::ModuleOthersMayWrite:
        ASSERT_EQ(::chmod(QFile::encodeName(module).constData(), 0666), 0);
        break;
    case Plant::ModuleALink: {
        const QString elsewhere = work(kModule);
        ASSERT_TRUE(QFile::rename(module, elsewhere));
        ASSERT_TRUE(QFile::link(elsewhere, module));
        break;
    }
    case Plant::FolderOthersMayWrite:
        ASSERT_EQ(::chmod(QFile::encodeName(m_folder.path()).constData(), 0777), 0);
        break;
    }
    const RunResult r = run(m_brimvale);
    if (GetParam().plant == Plant::None) {
        expectSent(r);
        EXPECT_EQ(m_device->nextState(), "mode 1: light on, sound 1");
    } else {
        expectRefused(r, kNotOpenText);
        EXPECT_EQ(m_device->unexpected(), "");
    }
    ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteLineModule,
    ::testing::Values(ModuleRow{.name = "AsInstalled", .plant = Plant::None},
                      ModuleRow{.name = "ModuleOthersMayWrite", .plant = Plant::ModuleOthersMayWrite},
                      ModuleRow{.name = "ModuleALink", .plant = Plant::ModuleALink},
                      ModuleRow{.name = "FolderOthersMayWrite", .plant = Plant::FolderOthersMayWrite}),
    alarmtest::rowName);

// ---- A copy of a program alone takes the module from the package's folder ----

// A run sees the package's folder laid out by the test, and nothing of the
// machine's (support/package_folder.h), with the module or without it.
class CopiedProgram : public RemoteLine
{
protected:
    void SetUp() override
    {
        if (!m_package.whyNot().isEmpty())
            GTEST_SKIP() << m_package.whyNot().toStdString();
        ASSERT_NO_FATAL_FAILURE(RemoteLine::SetUp());
        // brimvale alone in its folder with its Set.ini and port: no module,
        // no box piece, as a copy by hand would have it.
        for (const QString &name : {kModule, QString::fromLatin1("korvane-alarm-box.so"), QStringLiteral("quorrath")})
            ASSERT_TRUE(QFile::remove(m_folder.file(name))) << name.toStdString();
    }

    // brimvale with the package's folder holding the built module, or empty.
    RunResult runWithPackageFolder(bool withModule, RunOptions options = {})
    {
        const RunResult r = m_package.run(m_brimvale, withModule ? QStringList{kModule} : QStringList{}, options);
        m_noNamespace = m_package.whyNot();
        return r;
    }

    PackageFolderRun m_package;
    QString m_noNamespace;
};

TEST_F(CopiedProgram, ReachesTheFarLineThroughThePackageFoldersModule)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    const RunResult r = runWithPackageFolder(true);
    if (!m_noNamespace.isEmpty())
        GTEST_SKIP() << "no mount namespace to be had: " << m_noNamespace.toStdString();
    expectSent(r);
    EXPECT_EQ(m_device->nextState(), "mode 1: light on, sound 1");
}

// No module beside the program nor in the package's folder: the box says the
// device is not open, and the cause on the terminal and the log line say
// which piece is missing where.
TEST_F(CopiedProgram, WithTheModuleNowhereTheCauseAndTheLogLineNameIt)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    LogSocket log;
    PseudoTerminal terminal;
    const int errFd = ::open(QFile::encodeName(terminal.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(errFd, 0);
    RunOptions options;
    options.env = log.env();
    options.passFd = errFd;
    options.passFdAs = 2;
    const RunResult r = runWithPackageFolder(false, options);
    ::close(errFd);
    if (!m_noNamespace.isEmpty())
        GTEST_SKIP() << "no mount namespace to be had: " << m_noNamespace.toStdString();
    EXPECT_EQ(r.exitCode, 4);
    const QString missing = m_folder.file(kModule) + QStringLiteral(" 未安装，软件包的文件夹 ") + m_package.folder() +
                            QStringLiteral(" 中也没有");
    const QString because =
        QStringLiteral("网络线路模块无法加载 / the network line module cannot be loaded: ") + missing;
    const QStringList lines = QString::fromUtf8(terminal.readUntilQuiet(300ms)).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0].trimmed(), kNotOpenText.trimmed());
    EXPECT_EQ(lines[1].trimmed(),
              QStringLiteral("原因 / cause: ") + address("rfc2217") + QStringLiteral(": ") + because);
    const std::optional<LogMessage> message = log.next();
    ASSERT_TRUE(message) << "no line reached the log";
    EXPECT_TRUE(message->text.endsWith(QStringLiteral("failure 8012 at opening the port: ") + because))
        << message->text.toStdString();
    EXPECT_EQ(m_device->unexpected(), "");
}

// ---- Raw TCP: bytes only ----

TEST_F(RemoteLine, RawTcpCarriesTheFrameAndLeavesTheFarLineAtSer2netsSettings)
{
    setRate(19200);
    ASSERT_NO_FATAL_FAILURE(serve(Served::RawTcp, "4800n82"));
    expectSent(run(m_brimvale));
    const std::optional<Arrival> a = m_device->next();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(alarmsim::describeEnglish(alarmsim::decodeBurst(a->bytes)).toStdString(), "mode 1: light on, sound 1");
    EXPECT_EQ(lineText(a->line), "4800 8N2 no flow control");

    // Held by one client, the raw line is refused to the next as well.
    openTessaly();
    test();
    EXPECT_EQ(m_device->nextState(), "mode 1: light on, sound 1");
    expectRefused(run(m_quorrath), kHeldText);
    allOff();
    EXPECT_EQ(m_device->nextState(), "mode 0: light off, no sound");
    EXPECT_EQ(m_device->unexpected(), "");
}

// ---- TLS with a client certificate ----

class RemoteLineTls : public RemoteLine
{
protected:
    void SetUp() override
    {
        RemoteLine::SetUp();
        m_tls.dir = work(QStringLiteral("tls"));
        QDir().mkpath(m_tls.file("auth/korvane-alarm/allowed_certs"));
        // As the guide makes them: the server's certificate, which the client
        // trusts; this machine's, which the server lists for the user that
        // the certificate names; another one with the same name, not listed.
        selfSigned("ser2net", "korvane-ser2net");
        selfSigned("client", "korvane-alarm");
        selfSigned("stranger", "korvane-alarm");
        ASSERT_TRUE(QFile::copy(m_tls.file("client.crt"), m_tls.file("auth/korvane-alarm/allowed_certs/client.crt")));
        const RunResult rehash =
            runProgram(QStringLiteral("/usr/bin/openssl"),
                       withArguments({QStringLiteral("rehash"), m_tls.file("auth/korvane-alarm/allowed_certs")}));
        ASSERT_EQ(rehash.exitCode, 0) << rehash.errText().toStdString();
    }

    static RunOptions withArguments(const QStringList &arguments)
    {
        RunOptions options;
        options.arguments = arguments;
        return options;
    }

    void selfSigned(const char *name, const char *commonName)
    {
        const QString base = m_tls.file(name);
        const RunResult r = runProgram(
            QStringLiteral("/usr/bin/openssl"),
            withArguments({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                           QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                           QStringLiteral("2"), QStringLiteral("-subj"),
                           QStringLiteral("/CN=") + QLatin1String(commonName), QStringLiteral("-keyout"),
                           base + QStringLiteral(".key"), QStringLiteral("-out"), base + QStringLiteral(".crt")}));
        ASSERT_EQ(r.exitCode, 0) << r.errText().toStdString();
    }

    QString tlsAddress(const char *as) const
    {
        return QStringLiteral("rfc2217+tls://127.0.0.1:%1?ca=%2&cert=%3&key=%4")
            .arg(m_port)
            .arg(m_tls.file("ser2net.crt"), m_tls.file((std::string(as) + ".crt").c_str()),
                 m_tls.file((std::string(as) + ".key").c_str()));
    }
};

TEST_F(RemoteLineTls, TheListedCertificateGetsTheLineAtItsRateAndOthersAreRefused)
{
    setRate(19200);
    ASSERT_NO_FATAL_FAILURE(serve(Served::Tls, "9600n82"));

    ASSERT_NO_FATAL_FAILURE(linkCom2(tlsAddress("client")));
    expectSent(run(m_brimvale));
    const std::optional<Arrival> a = m_device->next();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(alarmsim::describeEnglish(alarmsim::decodeBurst(a->bytes)).toStdString(), "mode 1: light on, sound 1");
    EXPECT_EQ(lineText(a->line), "19200 8N1 no flow control");

    // A certificate the server does not list, though it names the same user.
    ASSERT_NO_FATAL_FAILURE(linkCom2(tlsAddress("stranger")));
    expectRefused(run(m_quorrath), kNotOpenText);
    // A server this machine does not trust: its certificate is not the one named.
    ASSERT_NO_FATAL_FAILURE(
        linkCom2(QStringLiteral("rfc2217+tls://127.0.0.1:%1?ca=%2&cert=%3&key=%4")
                     .arg(m_port)
                     .arg(m_tls.file("stranger.crt"), m_tls.file("client.crt"), m_tls.file("client.key"))));
    expectRefused(run(m_quorrath), kNotOpenText);
    // Plain RFC 2217 to the TLS port.
    ASSERT_NO_FATAL_FAILURE(linkCom2(address("rfc2217")));
    const RunResult plain = run(m_quorrath);
    EXPECT_EQ(plain.exitCode, 4) << plain.errText().toStdString();
    EXPECT_EQ(m_device->unexpected(), "");
}

// ---- Every wait of an opening within its bound ----

using Clock = std::chrono::steady_clock;
// The opening waits at most 3 s; a run ends well within this.
constexpr auto kRunBound = 5s;

// A server that takes the connection and then says nothing: the far end was
// reached, so it is the device that was not opened (8012), not a port that
// does not exist (8002).
struct SilentRow
{
    const char *name;
    bool tls;
};

class RemoteLineSilentServer : public RemoteLineTls, public ::testing::WithParamInterface<SilentRow>
{
};

TEST_P(RemoteLineSilentServer, Is8012WithinTheBound)
{
    m_port = freeTcpPort();
    OwnServer server(m_port, OwnServer::Manner::Silent);
    ASSERT_NO_FATAL_FAILURE(linkCom2(GetParam().tls ? tlsAddress("client") : address("rfc2217")));
    RunOptions options;
    options.timeout = 15s;
    const auto start = Clock::now();
    const RunResult r = runProgram(m_brimvale, options);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r.timedOut);
    expectRefused(r, kNotOpenText);
    EXPECT_LT(took, kRunBound);
    EXPECT_GE(server.connections(), 1) << "the run never reached the server";
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteLineSilentServer,
                         ::testing::Values(SilentRow{.name = "Rfc2217", .tls = false},
                                           SilentRow{.name = "Tls", .tls = true}),
                         alarmtest::rowName);

// The TLS files are opened within the bound and only as regular files: a
// FIFO there would hold the run (and the user's instance lock) for ever. A
// link to a regular file is what a site may well use.
enum class TlsPart { Ca, Cert, Key };

struct TlsFileRow
{
    const char *name;
    TlsPart part;
    bool fifo; // else a link to the real file
};

class RemoteLineTlsFiles : public RemoteLineTls, public ::testing::WithParamInterface<TlsFileRow>
{
};

TEST_P(RemoteLineTlsFiles, OnlyARegularFileIsReadAndNothingWaitsBeyondTheBound)
{
    const TlsFileRow &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(serve(Served::Tls));
    QString ca = m_tls.file("ser2net.crt");
    QString cert = m_tls.file("client.crt");
    QString key = m_tls.file("client.key");
    QString &named = row.part == TlsPart::Ca ? ca : row.part == TlsPart::Cert ? cert : key;
    const QString standIn = work(QStringLiteral("stand-in"));
    if (row.fifo)
        ASSERT_EQ(::mkfifo(QFile::encodeName(standIn).constData(), 0644), 0);
    else
        ASSERT_TRUE(QFile::link(named, standIn));
    named = standIn;
    ASSERT_NO_FATAL_FAILURE(
        linkCom2(QStringLiteral("rfc2217+tls://127.0.0.1:%1?ca=%2&cert=%3&key=%4").arg(m_port).arg(ca, cert, key)));

    RunOptions options;
    options.timeout = 15s;
    const auto start = Clock::now();
    const RunResult r = runProgram(m_brimvale, options);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r.timedOut) << "the run waited on the TLS file";
    EXPECT_LT(took, kRunBound);
    if (row.fifo) {
        expectRefused(r, kNotOpenText);
        EXPECT_EQ(m_device->unexpected(), "");
    } else {
        expectSent(r);
        EXPECT_EQ(m_device->nextState(), "mode 1: light on, sound 1");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteLineTlsFiles,
                         ::testing::Values(TlsFileRow{.name = "KeyAFifo", .part = TlsPart::Key, .fifo = true},
                                           TlsFileRow{.name = "CertAFifo", .part = TlsPart::Cert, .fifo = true},
                                           TlsFileRow{.name = "CaAFifo", .part = TlsPart::Ca, .fifo = true},
                                           TlsFileRow{.name = "KeyALinkToTheKey", .part = TlsPart::Key, .fifo = false},
                                           TlsFileRow{
                                               .name = "CaALinkToTheCertificate", .part = TlsPart::Ca, .fifo = false}),
                         alarmtest::rowName);

// A name service that takes the question and never answers: the lookup has
// the opening's bound too, and ends as an unknown host would (8002). The run
// gets a resolv.conf of the test's own in a mount namespace of its own.
TEST_F(RemoteLine, ANameServiceThatNeverAnswersEndsAsAnUnknownHostWithinTheBound)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the run's own resolv.conf is bind-mounted in a mount namespace";
    // A name server on 127.0.0.x:53 that reads the questions and answers none.
    const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(dns, 0);
    std::string server;
    for (int x = 201; x < 250 && server.empty(); ++x) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl((127u << 24) | static_cast<unsigned>(x));
        if (::bind(dns, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            server = "127.0.0." + std::to_string(x);
    }
    ASSERT_FALSE(server.empty()) << "no free 127.0.0.x:53";
    // Left to itself the C library would wait 20 s for each question.
    writeFile(work(QStringLiteral("resolv.conf")),
              QByteArray::fromStdString("nameserver " + server + "\noptions timeout:10 attempts:2\n"));
    writeFile(work(QStringLiteral("nsswitch.conf")), "hosts: files dns\n");
    ASSERT_NO_FATAL_FAILURE(linkCom2(QStringLiteral("rfc2217://alarm-line.example:%1").arg(freeTcpPort())));

    RunOptions options;
    options.timeout = 30s;
    options.arguments = {QStringLiteral("--mount"),
                         QStringLiteral("/bin/sh"),
                         QStringLiteral("-c"),
                         QStringLiteral("mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" "
                                        "/etc/nsswitch.conf && exec \"$3\""),
                         QStringLiteral("sh"),
                         work(QStringLiteral("resolv.conf")),
                         work(QStringLiteral("nsswitch.conf")),
                         m_brimvale};
    const auto start = Clock::now();
    const RunResult r = runProgram(QStringLiteral("/usr/bin/unshare"), options);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r.timedOut) << "the run waited for the name service";
    expectRefused(r, kRefusedText);
    EXPECT_LT(took, kRunBound);
    char question[512];
    EXPECT_GT(::recv(dns, question, sizeof question, MSG_DONTWAIT), 0) << "the name service was never asked";
    ::close(dns);
}

// The connection ends once the server has taken the frame and before it
// confirmed it: the run ends with 57, and both the cause on the terminal and
// the log line say that the frame may have arrived.
TEST_F(RemoteLine, ALineLostAfterTheFrameWasTakenIs57AndSaysTheFrameMayHaveArrived)
{
    m_port = freeTcpPort();
    OwnServer server(m_port, OwnServer::Manner::TakesTheFrameAndGoes);
    ASSERT_NO_FATAL_FAILURE(linkCom2(address("rfc2217")));
    LogSocket log;
    PseudoTerminal terminal;
    const int errFd = ::open(QFile::encodeName(terminal.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(errFd, 0);
    RunOptions options;
    for (const auto &[name, value] : log.env())
        options.env[name] = value;
    options.passFd = errFd;
    options.passFdAs = 2;
    options.timeout = 15s;
    const auto start = Clock::now();
    const RunResult r = runProgram(m_brimvale, options);
    const auto took = Clock::now() - start;
    ::close(errFd);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_LT(took, kRunBound);
    EXPECT_EQ(alarmsim::hexBytes(server.frame()).toStdString(), "01 10 00 1A 00 01 01 CE 18");

    const QStringList lines =
        QString::fromUtf8(terminal.readUntilQuiet(150ms)).split(QStringLiteral("\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines[0].trimmed(), QStringLiteral("串口错误\t其它错误,错误号:57"));
    const QString cause = lines[1];
    EXPECT_TRUE(cause.startsWith(QStringLiteral("原因 / cause: ")) &&
                cause.contains(QStringLiteral("帧可能已经到达")) &&
                cause.contains(QStringLiteral("the frame may have arrived")))
        << cause.toStdString();

    const std::optional<LogMessage> line = log.next();
    ASSERT_TRUE(line.has_value()) << "no log line";
    EXPECT_TRUE(line->text.contains(QStringLiteral(": failure 57 at writing the frame: ")) &&
                line->text.endsWith(QStringLiteral("; the frame may have arrived")))
        << line->text.toStdString();
}

} // namespace
