// 50 alarms driven by Alertmanager at once: each alarm a folder of its own
// (the fleet's root the alarm default, alarms/aNN/ the others) with its line a
// pseudo-terminal, 5 of them reached through ser2net (RFC 2217); the real
// Alertmanager with the shipped route and receiver, the hook as its unit runs
// it (alarm-hook serve: nginx in front of webhook). One alert per alarm, all
// posted at once, so that Alertmanager sends 50 notifications together; then
// all resolved. A relay between Alertmanager and the hook notes when each
// notification arrives; each line notes when its frame is whole. Printed per
// round and direction: from the first notification to the last frame, and the
// longest time from an alarm's notification to its own frame.
//
// Afterwards alarm-fleet status reads the programs' log lines (sent to a log
// socket of the bench's) and must find every alarm off, as the last round
// left it.
//
//   alert_fleet_bench [ROUNDS]      (default 5; needs webhook, nginx,
//                                    prometheus-alertmanager, ser2net)
#include "support/local_tcp.h"
#include "support/log_socket.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/test_files.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <csignal>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace alarmtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// With 50 and 5, indices 0 to 44 get a direct link to their line and 45 to 49 (a45 to a49) go
// through ser2net; the split is made by i < kAlarms - kRemote in main.
constexpr int kAlarms = 50;
constexpr int kRemote = 5; // the last five, through ser2net
// Written to two files, the hook's credential and the file Alertmanager's configuration names, so
// both sides hold the same token.
const QByteArray kToken = "k0rvane-bench-token-5d2e8b1f";

using alarmtest::readAll;

using alarmtest::writeFile;

// Applies the changes in order, each to the text the earlier ones left, and replaces every
// occurrence. A text that is not found throws, so that an edited example stops the bench instead
// of leaving one of its own paths, ports or times in use unnoticed.
QByteArray replaced(QByteArray text, const std::vector<std::pair<QByteArray, QByteArray>> &changes)
{
    for (const auto &[from, to] : changes) {
        if (!text.contains(from))
            throw std::runtime_error("the example no longer holds " + from.toStdString());
        text.replace(from, to);
    }
    return text;
}

// The same name serves as folder name, as alarm label in the alerts and as key of the relay's
// arrivals, so the three must agree. 0 gives "default", 7 gives "a07", 49 gives "a49".
QString alarmName(int i)
{
    return i == 0 ? QStringLiteral("default") : QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0'));
}

// A blocking connection to a port on the loopback address. The caller owns the descriptor and
// closes it; -1 means that no connection was made, and then nothing is left open.
int connectTo(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// One HTTP request and its status code (0: no answer).
int httpRequest(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {})
{
    const int fd = connectTo(port);
    if (fd < 0)
        return 0;
    // HTTP/1.0 without keep-alive has the server close the connection after its answer, and that
    // close is what ends the read loop below.
    const QByteArray request = method + " " + path +
                               " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    QByteArray answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // The 10 seconds limit each silence, not the whole answer. After a timeout, whatever has come
    // so far is still parsed.
    while (::poll(&p, 1, 10000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    ::close(fd);
    // "HTTP/1.1 200 OK" splits into "HTTP/1.1", "200" and "OK", so the second word is the code. An
    // empty answer is a single word and gives 0, as does a second word that is no number.
    const QList<QByteArray> words = answer.split(' ');
    return words.size() > 1 ? words[1].toInt() : 0;
}

// Between Alertmanager and the hook: notes when each notification's first
// bytes arrive and the alarm its group names, and passes everything on.
class Relay
{
public:
    Relay(quint16 port, quint16 hook) : m_hook(hook)
    {
        // The listener is opened before the thread starts, because loop() polls it from its first
        // pass on.
        m_listener = alarmtest::listenOnLoopback(port, 128);
        m_thread = std::thread([this] { loop(); });
    }
    ~Relay()
    {
        // loop() sees the flag within about 100 ms, its poll timeout. The listener is closed after
        // the join, so the thread never polls a descriptor that is already closed.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    // alarm -> when its latest notification arrived, for the given status.
    std::map<QString, Clock::time_point> arrivals(const QByteArray &status)
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so the caller can go through it while the relay's thread keeps noting. A
        // status not seen since the last clear() gives an empty map.
        return m_arrivals[status];
    }
    void clear()
    {
        // Called before each direction of a round; without it an arrival from the round before
        // could be paired with a new frame.
        std::lock_guard lock(m_mutex);
        m_arrivals.clear();
    }

private:
    // One connection from Alertmanager and its counterpart to the hook. The struct does not close
    // its descriptors, so it can be moved and erased freely; loop() closes both when the pair
    // ends.
    struct Pair
    {
        int client = -1;
        int hook = -1;
        QByteArray head; // the first bytes, until the alarm's name is read
        Clock::time_point first;
        bool noted = false;
    };

    void note(Pair &pair)
    {
        // Called again with each piece from the client until the pair is noted, since a
        // notification may come in several. Nothing is recorded before the status and the whole
        // groupLabels object are in the head.
        const qsizetype labels = pair.head.indexOf("\"groupLabels\":");
        // The first status in the body is the one of the whole notification; the alerts listed
        // after it carry a status of their own.
        const qsizetype status = pair.head.indexOf("\"status\":\"");
        if (pair.noted || labels < 0 || status < 0)
            return;
        // groupLabels is a flat object of strings, so the first closing brace after it is its end,
        // as long as no label value holds a brace.
        const qsizetype end = pair.head.indexOf('}', labels);
        if (end < 0)
            return;
        const QByteArray group = pair.head.mid(labels, end - labels);
        const qsizetype name = group.indexOf("\"alarm\":\"");
        // 10 is the length of the marker searched for above: from "status":"firing" this takes
        // firing. The alarm's name is cut out the same way below, with a marker of 9 characters.
        const QByteArray value = pair.head.mid(status + 10, pair.head.indexOf('"', status + 10) - status - 10);
        // A group without an alarm label counts for the default alarm.
        QString alarm = QStringLiteral("default");
        if (name >= 0)
            alarm = QString::fromUtf8(group.mid(name + 9, group.indexOf('"', name + 9) - name - 9));
        std::lock_guard lock(m_mutex);
        // Stores the time of the notification's first bytes, not the present time, so the wait for
        // the rest of the body does not shorten the measured delay. A later notification for the
        // same status and alarm replaces the earlier one.
        m_arrivals[value][alarm] = pair.first;
        pair.noted = true;
    }

    void loop()
    {
        std::vector<Pair> pairs;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (const Pair &p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.hook, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                Pair p;
                p.client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                p.hook = connectTo(m_hook);
                p.first = Clock::now();
                if (p.client >= 0 && p.hook >= 0)
                    pairs.push_back(std::move(p));
            }
            std::vector<bool> closed(pairs.size(), false);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                Pair &p = pairs[i];
                for (const bool fromClient : {true, false}) {
                    const pollfd &f = fds[1 + 2 * i + (fromClient ? 0 : 1)];
                    if (!(f.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    char buffer[65536];
                    const ssize_t n = ::recv(fromClient ? p.client : p.hook, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        // An end or error on either side closes the whole pair after this pass.
                        // The other direction still gets its turn first, so an answer that is
                        // already waiting is passed on.
                        closed[i] = true;
                        continue;
                    }
                    // A connection that Alertmanager keeps carries one
                    // notification after another.
                    if (fromClient && std::string_view(buffer, static_cast<std::size_t>(n)).starts_with("POST ")) {
                        // Starts over for a new request. On a fresh connection this also replaces
                        // the time of the accept with that of the first bytes.
                        p.head.clear();
                        p.noted = false;
                        p.first = Clock::now();
                    }
                    // Once the alarm is noted the head stops growing; the rest of the body is
                    // passed on without being kept.
                    if (fromClient && !p.noted) {
                        p.head.append(buffer, n);
                        note(p);
                    }
                    ::send(fromClient ? p.hook : p.client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                }
            }
            // Goes from the back, so that erasing a pair does not shift the ones still to be
            // checked against their flags in closed.
            for (std::size_t i = pairs.size(); i-- > 0;) {
                if (closed[i]) {
                    ::close(pairs[i].client);
                    ::close(pairs[i].hook);
                    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
        for (Pair &p : pairs) {
            ::close(p.client);
            ::close(p.hook);
        }
    }

    quint16 m_hook;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    // Guards m_arrivals, which the relay's thread writes and the main thread reads and clears. The
    // pairs need no lock, as they are local to loop().
    std::mutex m_mutex;
    std::map<QByteArray, std::map<QString, Clock::time_point>> m_arrivals;
    std::thread m_thread;
};

// The 50 lines: when each one's next frame (9 bytes) is whole.
class Lines
{
public:
    // Keeps a reference, so the vector must outlive this object. A line's index is its alarm's
    // index.
    explicit Lines(std::vector<std::unique_ptr<PseudoTerminal>> &lines) : m_lines(lines) {}

    // Waits until every line has its next frame, at most `bound`; the
    // times, in the lines' order (none: nothing within the bound).
    std::vector<std::optional<Clock::time_point>> nextFrames(std::chrono::milliseconds bound)
    {
        std::vector<std::optional<Clock::time_point>> done(m_lines.size());
        // Counts from zero in each call. Bytes are counted, not compared, so any nine bytes on a
        // line pass for a frame.
        std::vector<int> bytes(m_lines.size(), 0);
        const auto deadline = Clock::now() + bound;
        // Ends as soon as every line is done. The deadline is looked at between polls of up to 50
        // ms, so a call may run over the bound by about that much.
        while (Clock::now() < deadline &&
               std::any_of(done.begin(), done.end(), [](const auto &d) { return !d.has_value(); })) {
            std::vector<pollfd> fds;
            for (const auto &line : m_lines)
                fds.push_back({line->masterFd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // One time for all lines found ready by this poll, taken before the reads, so that a
            // line late in the order is not charged for reading the ones before it.
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                char buffer[256];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                // A frame may come in pieces: after 4 bytes the count is 4, after 5 more it is 9
                // and the line is done. Later bytes are still read but do not move the time.
                if (n > 0 && (bytes[i] += static_cast<int>(n)) >= 9 && !done[i])
                    done[i] = now;
            }
        }
        return done;
    }

private:
    std::vector<std::unique_ptr<PseudoTerminal>> &m_lines;
};

// The hook's processes (alarm-hook serve and all below it: webhook, nginx,
// the hook's commands and programs), sampled every 10 ms while a round runs:
// the most tasks (threads) and memory (proportional set size) they held at
// once, what the unit's TasksMax= and MemoryMax= bound.
class HookSampler
{
public:
    explicit HookSampler(pid_t hook) : m_hook(hook) {}
    void start()
    {
        // Resets the peaks, so each direction of a round gets its own. start() and stop() must
        // alternate: assigning to a thread that has not been joined ends the program.
        m_stop = false;
        m_tasks = 0;
        m_kib = 0;
        m_thread = std::thread([this] {
            while (!m_stop) {
                sample();
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    void stop()
    {
        // Waits for the sample in progress. The peaks stay readable until the next start().
        m_stop = true;
        m_thread.join();
    }
    int tasks() const { return m_tasks; }
    long kib() const { return m_kib; }

private:
    void sample()
    {
        // The whole process table is read first and the parents are followed afterwards, since a
        // child may be listed before its parent.
        std::map<int, std::pair<int, int>> processes; // pid -> (ppid, threads)
        std::map<int, long> resident;
        const long pageKib = ::sysconf(_SC_PAGESIZE) / 1024;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const int pid = entry.toInt(&number);
            if (!number)
                continue;
            const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
            // The program's name stands in parentheses and may itself hold spaces or parentheses,
            // so the fields are split after the last one. From "812 (a b) S 700 ..." that leaves
            // "S" as field 0 and the parent, 700, as field 1; the thread count is field 17.
            const qsizetype close = stat.lastIndexOf(')');
            if (close < 0)
                continue;
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            if (fields.size() < 22)
                continue;
            processes[pid] = {fields[1].toInt(), fields[17].toInt()};
            resident[pid] = fields[21].toLong() * pageKib;
        }
        (void)pageKib;
        int tasks = 0;
        long kib = 0;
        for (const auto &[pid, info] : processes) {
            int up = pid;
            // Climbs from each process towards the hook. With the hook at 850, process 900 with
            // parent 880, whose parent is 850, is reached in two steps and counts; the hook itself
            // counts at once. A parent that is not in the table gives 0 and ends the climb, and 16
            // steps are the limit.
            for (int depth = 0; depth < 16 && up > 1 && up != m_hook; ++depth) {
                const auto it = processes.find(up);
                up = it == processes.end() ? 0 : it->second.first;
            }
            if (up == m_hook) {
                tasks += info.second;
                // Shared pages (the programs' code, the C library) counted
                // once in all, as the unit's memory counts them: each
                // process's proportional share.
                for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split('\n'))
                    if (line.startsWith("Pss:"))
                        kib += line.mid(4).trimmed().split(' ').front().toLong();
            }
        }
        // The two peaks are kept apart: the most tasks and the most memory may come from different
        // samples.
        m_tasks = std::max(m_tasks.load(), tasks);
        m_kib = std::max(m_kib.load(), kib);
    }

    pid_t m_hook;
    std::atomic<bool> m_stop{false};
    // Atomic because the sampling thread writes them and the main thread reads them.
    std::atomic<int> m_tasks{0};
    std::atomic<long> m_kib{0};
    std::thread m_thread;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

// Returns 0 when each alarm had a notification and a frame in every round and ended off, 1 when
// that or the start of the servers failed, and 2 when a needed program is not installed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number reads as 0 and is raised to one round, as is a negative
    // one.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    for (const char *tool :
         {"/usr/bin/webhook", "/usr/sbin/nginx", "/usr/bin/prometheus-alertmanager", "/usr/sbin/ser2net"}) {
        if (::access(tool, X_OK) != 0) {
            std::fprintf(stderr, "alert_fleet_bench: %s is not installed\n", tool);
            return 2;
        }
    }
    // A write to a connection or pipe whose reader is gone then returns an error instead of ending
    // the bench.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared before the lines and the servers, so it is destroyed after them and the folder is
    // removed last.
    QTemporaryDir work;
    // The package's layout below a root of the bench's, as alarm-fleet --root
    // takes it.
    const QString fleetRoot = work.filePath(QStringLiteral("root"));
    const QString root = fleetRoot + QStringLiteral("/opt/korvane-alarm");
    const QString packaging = QStringLiteral(ALARM_SOURCE_DIR "/packaging");

    // The fleet: its folders, their lines, ser2net for the last five.
    std::vector<std::unique_ptr<PseudoTerminal>> lines;
    QByteArray ser2net = "%YAML 1.1\n---\n";
    const QByteArray example = readAll(packaging + QStringLiteral("/ser2net.yaml.example"));
    // The text before the first connection is left out of the copies, since the YAML head is
    // written once above. Each remote alarm appends its own copy from here on.
    const qsizetype connection = example.indexOf("connection: &korvane-alarm");
    std::vector<quint16> remotePorts;
    for (int i = 0; i < kAlarms; ++i) {
        const QString folder = i == 0 ? root : root + QStringLiteral("/alarms/") + alarmName(i);
        QDir().mkpath(folder);
        for (const char *name : {"brimvale", "quorrath", "korvane-alarm-box.so", "korvane-remote-line.so"}) {
            const QString target = folder + QLatin1Char('/') + QLatin1String(name);
            QFile::copy(QStringLiteral(ALARM_BIN_DIR "/") + QLatin1String(name), target);
            QFile::setPermissions(target, QFile::permissions(QStringLiteral(ALARM_BIN_DIR "/") + QLatin1String(name)));
        }
        writeFile(folder + QStringLiteral("/Set.ini"), "[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\n");
        // Added for each alarm before the two kinds part, so that lines[i] belongs to
        // alarmName(i); the results of nextFrames() are matched to the arrivals by this index.
        lines.push_back(std::make_unique<PseudoTerminal>());
        if (i < kAlarms - kRemote) {
            lines.back()->linkAs(folder + QStringLiteral("/COM1"));
            continue;
        }
        const quint16 port = freeTcpPort();
        remotePorts.push_back(port);
        // The anchor is renamed for each alarm, &a45 to &a49, so that the copies in the one file
        // stay distinct.
        ser2net +=
            replaced(
                example.mid(connection),
                {{"&korvane-alarm", "&" + alarmName(i).toUtf8()},
                 {"telnet(rfc2217),tcp,192.0.2.20,3002", "telnet(rfc2217),tcp,127.0.0.1," + QByteArray::number(port)},
                 {"serialdev,/dev/ttyUSB0,", "serialdev," + QFile::encodeName(lines.back()->slavePath()) + ","},
                 {"remaddr: 192.0.2.10,0", "remaddr: 127.0.0.1,0"}}) +
            "\n";
        // The link's target is the address itself and not a file; a symbolic link can be made
        // without its target existing.
        QFile::link(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port), folder + QStringLiteral("/COM1"));
    }
    QFile::copy(packaging + QStringLiteral("/alarm-hook"), root + QStringLiteral("/alarm-hook"));
    // Adds the execute bits to those of the packaged script, which may have none in the source
    // folder.
    QFile::setPermissions(root + QStringLiteral("/alarm-hook"), QFile::permissions(packaging + "/alarm-hook") |
                                                                    QFile::ExeOwner | QFile::ExeGroup |
                                                                    QFile::ExeOther);
    writeFile(work.filePath(QStringLiteral("ser2net.yaml")), ser2net);
    RunOptions quiet;
    quiet.discardOutput = true;
    // With -n ser2net stays in the foreground, so the process started here is the one that SIGTERM
    // reaches at the end.
    quiet.arguments = {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"),
                       work.filePath(QStringLiteral("ser2net.yaml"))};
    BackgroundRun ser2netRun(QStringLiteral("/usr/sbin/ser2net"), quiet);

    // The hook, by the unit's command line.
    const quint16 hookPort = freeTcpPort();
    const QString credentials = work.filePath(QStringLiteral("credentials"));
    const QString runtime = work.filePath(QStringLiteral("runtime"));
    QDir().mkpath(credentials);
    QDir().mkpath(runtime);
    writeFile(credentials + QStringLiteral("/token"), kToken + "\n");
    writeFile(work.filePath(QStringLiteral("alarm-hook.yaml")),
              replaced(readAll(packaging + QStringLiteral("/alarm-hook.yaml.example")),
                       {{"execute-command: /opt/korvane-alarm/alarm-hook",
                         "execute-command: " + QFile::encodeName(root) + "/alarm-hook"}}));
    RunOptions hookOptions;
    hookOptions.discardOutput = true;
    // The programs' log lines, read as they come (a full socket loses them).
    LogSocket log;
    // Filled by the reader's thread alone and read here after its join, so it needs no lock.
    std::vector<QByteArray> logLines;
    std::atomic<bool> logging{true};
    std::thread logReader([&] {
        while (logging) {
            if (const std::optional<LogMessage> m = log.next(100ms))
                logLines.push_back(m->raw);
        }
    });
    // Assigns the whole environment, so it has to come before the two variables added below. Those
    // are the ones systemd sets for a unit with credentials and a runtime directory.
    hookOptions.env = log.env();
    hookOptions.env[QStringLiteral("CREDENTIALS_DIRECTORY")] = credentials;
    hookOptions.env[QStringLiteral("RUNTIME_DIRECTORY")] = runtime;
    hookOptions.arguments = {
        QStringLiteral("serve"),        QStringLiteral("-ip"),     QStringLiteral("127.0.0.1"),
        QStringLiteral("-port"),        QString::number(hookPort), QStringLiteral("-inner-port"),
        QString::number(freeTcpPort()), QStringLiteral("-hooks"),  work.filePath(QStringLiteral("alarm-hook.yaml"))};
    BackgroundRun hook(root + QStringLiteral("/alarm-hook"), hookOptions);

    // Alertmanager with the shipped route, sending through the relay.
    const quint16 relayPort = freeTcpPort();
    Relay relay(relayPort, hookPort);
    const quint16 amPort = freeTcpPort();
    writeFile(work.filePath(QStringLiteral("alarm-hook.token")), kToken + "\n");
    // The shorter group times keep a round short: with an interval of a minute, the resolved
    // notification could come later than the 30 s that nextFrames() waits.
    writeFile(work.filePath(QStringLiteral("alertmanager.yml")),
              replaced(readAll(packaging + QStringLiteral("/alertmanager.yml.example")),
                       {{"url: http://127.0.0.1:9070/", "url: http://127.0.0.1:" + QByteArray::number(relayPort) + "/"},
                        {"credentials_file: /etc/korvane-alarm/alarm-hook.token",
                         "credentials_file: " + QFile::encodeName(work.filePath(QStringLiteral("alarm-hook.token")))},
                        {"group_wait: 10s", "group_wait: 1s"},
                        {"group_interval: 1m", "group_interval: 1s"}}));
    RunOptions amOptions;
    amOptions.discardOutput = true;
    amOptions.arguments = {QStringLiteral("--config.file=") + work.filePath(QStringLiteral("alertmanager.yml")),
                           QStringLiteral("--storage.path=") + work.filePath(QStringLiteral("alertmanager")),
                           QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(amPort),
                           QStringLiteral("--cluster.listen-address="), QStringLiteral("--log.level=warn")};
    BackgroundRun alertmanager(QStringLiteral("/usr/bin/prometheus-alertmanager"), amOptions);

    const auto upBy = Clock::now() + 20s;
    bool up = false;
    while (!up && Clock::now() < upBy) {
        // The cheap port checks come first and spare the request while a server is still starting.
        // An open port is not enough for Alertmanager, which must also report itself ready.
        up = listening(hookPort) && listening(amPort) && httpRequest(amPort, "GET", "/-/ready") == 200 &&
             std::all_of(remotePorts.begin(), remotePorts.end(), [](quint16 p) { return listening(p); });
        if (!up)
            std::this_thread::sleep_for(50ms);
    }
    if (!up) {
        std::fprintf(stderr, "alert_fleet_bench: the servers did not come up\n");
        return 1;
    }
    Lines frames(lines);
    std::printf("%d alarms (%d through ser2net), one alert group each, %d rounds\n", kAlarms, kRemote, rounds);
    std::printf("%-6s %-9s %10s %16s %12s %8s %6s %9s\n", "round", "status", "post->1st", "1st->last frame", "max own",
                "frames", "tasks", "memory");
    HookSampler sampler(hook.pid());
    int failures = 0;
    for (int round = 1; round <= rounds; ++round) {
        for (const bool resolved : {false, true}) {
            // Has to come before the post, or it could wipe out arrivals of this direction.
            relay.clear();
            const QDateTime now = QDateTime::currentDateTimeUtc();
            QByteArrayList alerts;
            for (int i = 0; i < kAlarms; ++i) {
                // The end time alone makes the difference: an hour ahead the alert is firing, a
                // second ago it is resolved. The labels are the same in both directions, so the
                // second post ends the alert of the first, while the round's number in the name
                // makes a new alert each round.
                const QByteArray endsAt =
                    (resolved ? now.addSecs(-1) : now.addSecs(3600)).toString(Qt::ISODateWithMs).toUtf8();
                alerts.push_back("{\"labels\":{\"alertname\":\"Bench" + QByteArray::number(round) + "\",\"alarm\":\"" +
                                 alarmName(i).toUtf8() + "\"},\"startsAt\":\"" +
                                 now.addSecs(-60).toString(Qt::ISODateWithMs).toUtf8() + "\",\"endsAt\":\"" + endsAt +
                                 "\"}");
            }
            sampler.start();
            // Taken before the request, so post->1st includes the time Alertmanager takes to
            // accept the alerts.
            const Clock::time_point posted = Clock::now();
            if (httpRequest(amPort, "POST", "/api/v2/alerts", "[" + alerts.join(',') + "]") != 200) {
                std::fprintf(stderr, "alert_fleet_bench: Alertmanager refused the alerts\n");
                return 1;
            }
            const auto done = frames.nextFrames(30s);
            // The last programs end 200 ms after their frames.
            std::this_thread::sleep_for(400ms);
            sampler.stop();
            const auto arrivals = relay.arrivals(resolved ? "resolved" : "firing");
            // Both start at the far ends so that the first real time replaces them. They must not
            // be subtracted while nothing was measured, which is why the row shows -1 when got is
            // 0.
            Clock::time_point first = Clock::time_point::max();
            Clock::time_point last = Clock::time_point::min();
            Clock::duration own{};
            int got = 0;
            for (int i = 0; i < kAlarms; ++i) {
                const auto arrived = arrivals.find(alarmName(i));
                // An alarm counts when both its frame and its notification were seen; one without
                // the other is a failure.
                if (!done[static_cast<std::size_t>(i)] || arrived == arrivals.end())
                    continue;
                ++got;
                first = std::min(first, arrived->second);
                last = std::max(last, *done[static_cast<std::size_t>(i)]);
                // For a notification at 1200 ms and its frame at 1450 ms this is 250 ms; the
                // largest over all alarms is kept.
                own = std::max(own, *done[static_cast<std::size_t>(i)] - arrived->second);
            }
            // Takes in notifications whose frame never came, so that a missing alarm does not make
            // the span look shorter.
            for (const auto &[alarm, when] : arrivals)
                first = std::min(first, when);
            // With 48 of 50 measured this adds 2; a single miss in any round makes the exit code
            // 1.
            failures += kAlarms - got;
            std::printf("%-6d %-9s %7.0f ms %13.0f ms %9.0f ms %5d/%d %6d %5ld MiB\n", round,
                        resolved ? "resolved" : "firing", got ? ms(first - posted) : -1.0,
                        got ? ms(last - first) : -1.0, got ? ms(own) : -1.0, got, kAlarms, sampler.tasks(),
                        sampler.kib() / 1024);
            std::fflush(stdout);
        }
    }
    // Stops the sender first, then the hook, then ser2net, whose lines the hook's programs may
    // still be using. Each gets up to 5 s to end before the next is told to.
    for (BackgroundRun *run : {&alertmanager, &hook, &ser2netRun}) {
        run->terminate(SIGTERM);
        run->finish(5s);
    }
    // Leaves the reader time to collect the last log lines before it is told to stop.
    std::this_thread::sleep_for(300ms);
    logging = false;
    logReader.join();

    // The lines as rsyslog writes them ("Mmm dd hh:mm:ss HOST ident[pid]: text"),
    // for alarm-fleet status --log.
    QByteArray syslog;
    for (const QByteArray &raw : logLines) {
        // A line such as "<14>Jan  5 12:00:00 brimvale[123]: text" has its '>' at 3. The next 15
        // characters are the time, and the rest from head + 16 starts with the space before the
        // program's name, so " bench" fits between them as the host. Lines too short for this are
        // left out.
        const qsizetype head = raw.indexOf('>');
        if (head < 0 || raw.size() < head + 17)
            continue;
        syslog += raw.mid(head + 1, 15) + " bench" + raw.mid(head + 16) + "\n";
    }
    writeFile(work.filePath(QStringLiteral("syslog")), syslog);
    RunOptions statusOptions;
    statusOptions.arguments = {QStringLiteral("--root"), fleetRoot,
                               QStringLiteral("status"), QStringLiteral("--json"),
                               QStringLiteral("--log"),  work.filePath(QStringLiteral("syslog"))};
    const RunResult status = runProgram(QStringLiteral(ALARM_BIN_DIR "/alarm-fleet"), statusOptions);
    // Counts the text as it is printed, so it depends on the exact spacing of the JSON output.
    const int off = static_cast<int>(status.out.count("\"state\": \"off\""));
    std::printf("alarm-fleet status afterwards: %d of %d alarms off (%zu log lines)\n", off, kAlarms, logLines.size());
    if (status.exitCode != 0 || off != kAlarms)
        std::printf("%s%s\n", status.out.constData(), status.errText().toUtf8().constData());
    return failures == 0 && off == kAlarms ? 0 : 1;
}
