// A bounded soak: Brimvale and Quorrath, copied into one program folder, run
// hundreds of times, alternating and several at once, while another process
// saves Set.ini over and over and another takes COM1 at times; COM2 is held
// all the time. Every run must end by itself; each either writes one whole frame
// (status 0) or reports the held port, 8005 (status 4); a run of a program
// file that is already running ends at once and silently (status 1). No run
// may meet a half-written Set.ini, and no port lock may outlive the runs.
//
// ALARM_SOAK_RUNS sets the number of runs (300 by default).
#include "common/alarm_link.h"
#include "common/exit_status.h"
#include "platform/process/process.h"
#include "platform/serial/serial_control.h"
#include "platform/qt/toolkit.h"

#include "support/frames.h"
#include "support/expected_boxes.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/wired_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace frames = alarmtest::frames;

using alarmtest::BackgroundRun;
using alarmtest::ProgramFolder;
using alarmtest::PseudoTerminal;
using alarmtest::RunOptions;
using alarmtest::RunResult;
using namespace std::chrono_literals;

// b: Brimvale, q: Quorrath.
constexpr std::string_view kWaves[] = {"bq", "bbq", "q", "b", "qqb", "bqbq", "qb"};
constexpr auto kRunTimeout = 15s;
const QString kPortHeld =
    QString::fromUtf8(alarmtest::errOutput({alarmtest::boxes::portError(alarmtest::boxes::kPortHeld)}));

int soakRuns()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("ALARM_SOAK_RUNS", &ok);
    return ok && n > 0 ? n : 300;
}

// Collects what arrives on a line while the runs go on.
class LineRecorder
{
public:
    explicit LineRecorder(PseudoTerminal &line)
        : m_thread([this, &line] {
              while (!m_stop) {
                  const QByteArray data = line.readUntilQuiet(50ms);
                  std::lock_guard lock(m_mutex);
                  m_data += data;
              }
          })
    {
    }
    ~LineRecorder() { stop(); }

    QByteArray stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
        std::lock_guard lock(m_mutex);
        return m_data;
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QByteArray m_data;
    std::thread m_thread;
};

// Splits a line's bytes into frames; false when they are not whole frames of
// the table, one after the other.
bool wholeFrames(const QByteArray &bytes, int *count)
{
    namespace frames = alarmtest::frames;
    std::set<QByteArray> valid;
    for (const char *frame : {frames::kAllOff, frames::kLightSound1, frames::kLightOnly, frames::kSound1Only,
                              frames::kLightSound2, frames::kSound2Only})
        valid.insert(frames::bytes(frame));
    if (bytes.size() % 9 != 0)
        return false;
    for (qsizetype i = 0; i < bytes.size(); i += 9) {
        if (!valid.count(bytes.mid(i, 9)))
            return false;
    }
    *count = static_cast<int>(bytes.size() / 9);
    return true;
}

// The lock files that Qt Serial Port would keep for a device (the serial
// control once stood on it), by path, with what each holds (a process id). The name is the device path
// without "/dev/", its "/" turned into "_": LCK..pts_3 for /dev/pts/3.
std::map<QString, QByteArray> lockFilesFor(const QString &device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    std::map<QString, QByteArray> found;
    for (const char *dir : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        QFile file(QDir(QString::fromLatin1(dir)).filePath(QStringLiteral("LCK..") + name));
        if (file.open(QIODevice::ReadOnly))
            found[QFileInfo(file).canonicalFilePath()] = file.readAll();
    }
    return found;
}

int pidfdOpen(int pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

struct Active
{
    std::unique_ptr<BackgroundRun> run;
    int pidfd = -1;
    QString program;
    std::chrono::steady_clock::time_point started;
};

TEST(Soak, EveryRunEndsWithAWholeFrameOrThePortHeldAndNoLockStays)
{
    alarmtest::WiredFolder wired;
    const ProgramFolder &folder = wired.folder;
    PseudoTerminal &line1 = wired.line;
    PseudoTerminal line2;
    line2.linkAs(folder.file(QStringLiteral("COM2")));
    const QString brimvale = wired.program(QStringLiteral("brimvale"));
    const QString quorrath = wired.program(QStringLiteral("quorrath"));
    const QString driver = alarmtest::programForOperators(QStringLiteral("hardening_driver"));

    // A lock file of another process that had the same pseudo-terminal number
    // earlier may lie there already; only what the soak adds counts.
    std::map<QString, std::map<QString, QByteArray>> locksBefore;
    for (const PseudoTerminal *line : {&line1, &line2}) {
        const QString device = QFileInfo(line->slavePath()).canonicalFilePath();
        locksBefore[device] = lockFilesFor(device);
    }

    LineRecorder recorder1(line1);
    LineRecorder recorder2(line2);

    // COM2 is held all the time, from before the first run on, by this process.
    platform::SerialControl com2Holder;
    com2Holder.setPortFolder(folder.corePath());
    common::Open_Port::setUp(com2Holder, u"COM2", u"9600,n,8,1");
    common::Open_Port::open(com2Holder);

    RunOptions saverOptions;
    saverOptions.arguments = {QStringLiteral("save"), folder.path()};
    BackgroundRun saver(driver, saverOptions);
    RunOptions holderOptions;
    holderOptions.arguments = {QStringLiteral("hold"), folder.path(), QStringLiteral("1"), QStringLiteral("100"),
                               QStringLiteral("400")};
    BackgroundRun holder(driver, holderOptions);

    const int total = soakRuns();
    std::map<QString, int> outcomes; // "brimvale 0", "quorrath 4", ...
    int framesWritten = 0;
    int portHeld = 0;
    int anotherInstance = 0;
    std::vector<std::string> faults;

    std::vector<Active> active;
    int started = 0;
    std::size_t wave = 0;
    while (started < total || !active.empty()) {
        // Runs start in waves, the next once the last has ended: one run
        // alone, or up to four at once, the same program twice among them.
        for (const char which : active.empty() ? kWaves[wave++ % std::size(kWaves)] : std::string_view()) {
            if (started == total)
                break;
            Active a;
            a.program = which == 'b' ? brimvale : quorrath;
            a.run = std::make_unique<BackgroundRun>(a.program, RunOptions{});
            a.pidfd = pidfdOpen(a.run->pid());
            ASSERT_GE(a.pidfd, 0) << "pidfd_open";
            a.started = std::chrono::steady_clock::now();
            active.push_back(std::move(a));
            ++started;
        }
        // Wait for any run to end (its pidfd turns readable), at most until
        // the oldest one's time is up.
        std::vector<pollfd> fds;
        for (const Active &a : active)
            fds.push_back({a.pidfd, POLLIN, 0});
        const auto oldest = active.front().started;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(oldest + kRunTimeout -
                                                                                std::chrono::steady_clock::now());
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(left.count(), 0)));

        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = active.size(); i-- > 0;) {
            const bool ended = fds[i].revents & POLLIN;
            if (!ended && now - active[i].started < kRunTimeout)
                continue;
            // An ended run's output is read to its end; a run out of time is killed.
            const RunResult r = active[i].run->finish(ended ? 5000ms : 0ms);
            ::close(active[i].pidfd);
            const QString name = QFileInfo(active[i].program).fileName();
            const QString key =
                name + QLatin1Char(' ') + (r.exited ? QString::number(r.exitCode) : QStringLiteral("killed"));
            ++outcomes[key];
            if (!r.exited || r.timedOut) {
                faults.push_back(key.toStdString() + ": did not end by itself (signal " + std::to_string(r.signal) +
                                 ")");
            } else if (r.exitCode == common::exit_status::Success && r.err.isEmpty()) {
                ++framesWritten;
            } else if (r.exitCode == common::exit_status::PortFailure && r.errText() == kPortHeld) {
                ++portHeld;
            } else if (r.exitCode == common::exit_status::AnotherInstance && r.err.isEmpty()) {
                ++anotherInstance;
            } else {
                faults.push_back(key.toStdString() + ": " + r.errText().toStdString());
            }
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    saver.terminate(SIGTERM);
    holder.terminate(SIGTERM);
    const RunResult saved = saver.finish(10s);
    const RunResult held = holder.finish(10s);
    com2Holder.setPortOpen(false);
    const QByteArray onLine1 = recorder1.stop();
    const QByteArray onLine2 = recorder2.stop();

    std::string summary;
    for (const auto &[key, n] : outcomes)
        summary += key.toStdString() + ": " + std::to_string(n) + "  ";
    summary += "| saves: " + saved.out.trimmed().toStdString() +
               " | holder took/refused COM1: " + held.out.trimmed().toStdString();
    RecordProperty("outcomes", summary);
    std::printf("%s\n", summary.c_str());
    if (!held.err.isEmpty())
        std::printf("holder: %s\n", held.err.constData());

    EXPECT_TRUE(faults.empty()) << faults.size() << " runs went wrong, the first: " << faults.front() << "\n"
                                << summary;
    EXPECT_EQ(framesWritten + portHeld + anotherInstance, total) << summary;
    ASSERT_TRUE(saved.exited && saved.exitCode == 0) << "saver: " << saved.errText().toStdString();
    ASSERT_TRUE(held.exited && held.exitCode == 0) << "holder: " << held.errText().toStdString();
    EXPECT_GT(saved.out.trimmed().toLong(), 0) << "the saver never saved";
    // The soak means nothing unless the three outcomes all occurred.
    EXPECT_GT(framesWritten, 0) << summary;
    EXPECT_GT(portHeld, 0) << summary;
    EXPECT_GT(anotherInstance, 0) << summary;

    // Every run that reported success put exactly one whole frame on a line.
    int frames1 = 0;
    int frames2 = 0;
    EXPECT_TRUE(wholeFrames(onLine1, &frames1)) << onLine1.toHex(' ').toStdString();
    EXPECT_TRUE(wholeFrames(onLine2, &frames2)) << onLine2.toHex(' ').toStdString();
    EXPECT_EQ(frames1 + frames2, framesWritten) << summary;
    EXPECT_EQ(frames2, 0) << "COM2 was held all the time";

    // No lock outlives the runs and the holders, and the port opens again.
    for (const PseudoTerminal *line : {&line1, &line2}) {
        const QString device = QFileInfo(line->slavePath()).canonicalFilePath();
        for (const auto &[path, content] : lockFilesFor(device)) {
            const auto &before = locksBefore[device];
            const auto it = before.find(path);
            EXPECT_TRUE(it != before.end() && it->second == content)
                << "left behind: " << path.toStdString() << " holding " << content.simplified().toStdString();
        }
    }
    folder.writeSetIni(alarmtest::standardSetIni());
    const RunResult last = alarmtest::runProgram(brimvale);
    ASSERT_TRUE(last.exited);
    EXPECT_EQ(last.exitCode, 0) << last.errText().toStdString();
    EXPECT_EQ(line1.readAtLeast(9), frames::bytes(frames::kLightSound1));
}

} // namespace
