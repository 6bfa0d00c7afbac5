/*
 * Runs the simulator as a child process and gathers its standard output and error through two
 * pipes, so that a test can wait for text instead of sleeping. All reading goes through pump,
 * which polls once and reads each ready pipe at most once; nextLine and waitUntilLinked repeat it
 * until their text or deadline comes, and stop uses it to drain the pipes before reaping the
 * child. A descriptor of -1 marks a pipe that has ended, and m_pid of -1 a child already reaped.
 * Lines are taken out of m_out, while m_err only grows.
 */
#include "sim_process.h"

#include "support/program_run.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace alarmtest {

using namespace std::chrono;

QString SimProcess::program()
{
    return QStringLiteral(ALARM_BIN_DIR "/alarm-sim");
}

SimProcess::SimProcess(const QStringList &arguments, const QByteArray &display)
{
    RunOptions options;
    if (display.isEmpty())
        options.arguments << QStringLiteral("--headless");
    else
        options.env[QStringLiteral("DISPLAY")] = QString::fromLocal8Bit(display);
    options.arguments << arguments;
    options.env[QStringLiteral("QT_QPA_PLATFORM")] = QString();
    const StartedProcess started = startWithPipes(program(), options);
    m_pid = started.pid;
    m_outFd = started.outFd;
    m_errFd = started.errFd;
}

SimProcess::~SimProcess()
{
    if (m_pid > 0)
        stop(SIGKILL);
    if (m_outFd >= 0)
        ::close(m_outFd);
    if (m_errFd >= 0)
        ::close(m_errFd);
}

bool SimProcess::pump(milliseconds timeout)
{
    // poll skips a negative descriptor and sets its revents to 0, so a pipe that has ended can
    // stay in the array.
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    if (m_outFd < 0 && m_errFd < 0)
        return false;
    const int r = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (r < 0)
        return errno == EINTR;
    // A timeout is not the end of the output: the callers compare their own deadline and decide
    // whether to go on.
    if (r == 0)
        return true;
    char buf[4096];
    const auto take = [&](int &fd, QByteArray &into) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, n);
        } else {
            ::close(fd);
            fd = -1;
        }
    };
    if (fds[0].revents)
        take(m_outFd, m_out);
    if (fds[1].revents)
        take(m_errFd, m_err);
    return true;
}

std::optional<QString> SimProcess::nextLine(milliseconds timeout)
{
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        // The buffer is searched before any wait, so a line that has already arrived is returned
        // even after the pipe has closed. With "a\nb" buffered, the call returns "a" and keeps
        // "b".
        const qsizetype end = m_out.indexOf('\n');
        if (end >= 0) {
            const QString line = QString::fromUtf8(m_out.left(end));
            m_out.remove(0, end + 1);
            return line;
        }
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0 || m_outFd < 0 || !pump(left))
            return std::nullopt;
    }
}

bool SimProcess::waitUntilLinked(milliseconds timeout)
{
    const auto deadline = steady_clock::now() + timeout;
    while (!m_err.contains(" -> /dev/pts/")) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0 || m_errFd < 0 || !pump(left))
            return false;
    }
    return true;
}

int SimProcess::stop(int signal)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, signal);
    // Collect the last output while waiting for the end, within a bound.
    const auto deadline = steady_clock::now() + seconds(5);
    while ((m_outFd >= 0 || m_errFd >= 0) && steady_clock::now() < deadline)
        pump(milliseconds(100));
    int status = 0;
    const bool ended = m_outFd < 0 && m_errFd < 0;
    // Without this kill, waitpid could block for as long as a child that ignored the first signal
    // keeps running.
    if (!ended)
        ::kill(m_pid, SIGKILL);
    // Both pipes at their end: the process is on its way out.
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (!ended)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace alarmtest
