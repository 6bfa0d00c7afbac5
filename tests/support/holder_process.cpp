/*
 * Runs a holder in a child and steers it over two pipes. The child sends one byte on the first to
 * say whether it took the thing, then blocks reading the second, on which nothing is written:
 * closing its write end is the signal to let go. The constructor waits for the answer, so taken()
 * is settled once it returns.
 */
#include "holder_process.h"

#include "platform/files/native_path.h"
#include "platform/process/instance.h"
#include "platform/qt/toolkit.h"

#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace alarmtest {

namespace {
// A holder gives up what it took at once; past this it is killed.
constexpr std::chrono::seconds kEndWithin{10};
} // namespace

HolderProcess::HolderProcess(const std::function<void(const Hold &hold)> &take)
{
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    m_run = std::make_unique<BackgroundRun>([&] {
        ::close(ready[0]);
        ::close(release[1]);
        take([&](bool taken) {
            const char answer = taken ? 'r' : 'f';
            (void)!::write(ready[1], &answer, 1);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
        });
        return 0;
    });
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char answer = 0;
    // A child that dies before answering leaves the read at 0 bytes, as the parent has closed its
    // own write end; that counts as not taken.
    m_taken = ::read(ready[0], &answer, 1) == 1 && answer == 'r';
    ::close(ready[0]);
}

HolderProcess::~HolderProcess()
{
    kill();
}

void HolderProcess::release()
{
    if (m_release >= 0) {
        ::close(m_release);
        m_release = -1;
    }
    if (m_run) {
        m_run->finish(kEndWithin);
        m_run.reset();
    }
}

void HolderProcess::kill()
{
    // The signal goes first, because release() closes the pipe and would let the child end
    // normally.
    if (m_run)
        m_run->terminate(SIGKILL);
    release();
}

HolderProcess instanceLockHolder(const QString &programFile)
{
    const QString lock = platform::toQString(platform::instanceLockPath(platform::fromQString(programFile)));
    if (lock.isEmpty())
        throw std::runtime_error("no folder for instance locks here");
    const QByteArray path = QByteArray::fromStdString(platform::nativePath(platform::fromQString(lock)));
    return HolderProcess([&](const HolderProcess::Hold &hold) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // LOCK_NB turns a lock held elsewhere into a false answer instead of a wait that would
        // block the constructor.
        hold(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    });
}

} // namespace alarmtest
