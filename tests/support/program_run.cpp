/*
 * Starts child processes for the tests and gathers what they print and how they end. Both kinds of
 * child, a program and a function of the test, are made by spawn(), which returns the pid and the
 * reading ends of the pipes. BackgroundRun takes these over, and its finish() drains and closes
 * the pipes, reaps the child and keeps the result. runProgram() and runInChild() do a start and a
 * finish in one call.
 */
#include "program_run.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <future>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace alarmtest {

namespace {

// Layers the environment: the caller's variables, then the fixed changes, then options.env, so a
// test's own value wins over both. The map keeps one entry per name.
std::vector<QByteArray> buildEnvironment(const RunOptions &options)
{
    std::map<QByteArray, QByteArray> env;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        // Splits at the first '=', so "A=b=c" becomes A with "b=c"; an entry without a name is
        // dropped.
        if (eq > 0)
            env[entry.left(eq)] = entry.mid(eq + 1);
    }
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    // The runs of the tests stay out of the machine's own system log; a test
    // that reads the lines names a log socket of its own.
    env["ALARM_LOG_SOCKET"] = "/dev/null/no-log";
    // xdotool matches window titles and Wine maps file names through the
    // locale's character set; a login without one (su -, a new user's first
    // session) would make neither hold Chinese.
    if (!env.count("LC_ALL") && !env.count("LC_CTYPE") && !env.count("LANG"))
        env["LANG"] = "C.UTF-8";
    // An empty value removes the variable instead of setting it to nothing; spawn() drops
    // XDG_RUNTIME_DIR this way.
    for (const auto &[key, value] : options.env) {
        if (value.isEmpty())
            env.erase(key.toLocal8Bit());
        else
            env[key.toLocal8Bit()] = value.toLocal8Bit();
    }
    std::vector<QByteArray> list;
    for (const auto &[key, value] : env)
        list.push_back(key + '=' + value);
    return list;
}

} // namespace

namespace {

// The one place a test's child is made: its standard input is /dev/null, its
// output goes where `options` says, then it becomes the user of `options`,
// moves to its folder and runs `program` (or `body` when there is none).
StartedProcess spawn(const QString &program, const ChildBody *body, const RunOptions &options)
{
    // Close-on-exec keeps these descriptors out of the program; the copies dup2 makes on 1 and 2
    // do not inherit the flag and stay open.
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (!options.discardOutput && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe");
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{path};
    for (const auto &a : options.arguments)
        args.push_back(a.toLocal8Bit());
    // These pointers lead into the buffers of `args`, which must stay unchanged until execve; the
    // same holds for envp and envList.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A copy, because try_emplace adds only the names the test has not set itself.
    RunOptions withUser = options;
    if (!options.user.isEmpty()) {
        // The user's own session variables, not the caller's.
        withUser.env.try_emplace(QStringLiteral("USER"), options.user);
        withUser.env.try_emplace(QStringLiteral("LOGNAME"), options.user);
        withUser.env.try_emplace(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        withUser.env.try_emplace(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    }
    std::vector<QByteArray> envList = buildEnvironment(withUser);
    std::vector<char *> envp;
    for (auto &e : envList)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const QByteArray cwd = QFile::encodeName(options.workingDirectory);
    // Looked up before the fork: getpwnam is not safe between fork and exec.
    const QByteArray userName = options.user.toLocal8Bit();
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    if (!userName.isEmpty()) {
        const passwd *pw = ::getpwnam(userName.constData());
        if (!pw)
            throw std::runtime_error("no such user: " + userName.toStdString());
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        // When 64 places are too few, getgrouplist fails and puts the needed number in `count` for
        // the second call. When they suffice, `count` is the number found, and the last resize
        // trims the list, say from 64 to 3.
        int count = 64;
        groups.resize(count);
        if (::getgrouplist(userName.constData(), gid, groups.data(), &count) < 0) {
            groups.resize(count);
            ::getgrouplist(userName.constData(), gid, groups.data(), &count);
        }
        groups.resize(count);
    }

    StartedProcess started;
    started.pid = ::fork();
    if (started.pid < 0)
        throw std::runtime_error("fork");
    // The child leaves by _exit only, so the test process's exit handlers and buffered output are
    // not run a second time. 125 means the user could not be taken on, 126 the folder not entered,
    // 127 the program not started.
    if (started.pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        if (options.discardOutput) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        } else {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
        }
        if (options.standardError == RunOptions::Stderr::Closed)
            ::close(2);
        // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
        // cleared by hand in that case.
        if (options.passFd >= 0) {
            if (options.passFd == options.passFdAs)
                ::fcntl(options.passFd, F_SETFD, 0);
            else
                ::dup2(options.passFd, options.passFdAs); // without close-on-exec
        }
        // The user id goes last: once it is given up, the process may no longer change its groups.
        // The chdir after it is made with the user's own rights.
        if (!userName.isEmpty() &&
            (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(125);
        if (!cwd.isEmpty() && ::chdir(cwd.constData()) != 0)
            ::_exit(126);
        if (body) {
            int status = 120;
            try {
                status = (*body)();
            } catch (...) {
                status = 121;
            }
            ::_exit(status);
        }
        ::execve(path.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (options.discardOutput)
        return started;
    ::close(out[1]);
    ::close(err[1]);
    started.outFd = out[0];
    if (options.standardError == RunOptions::Stderr::Piped) {
        started.errFd = err[0];
    } else {
        // Closed: nothing comes; ReaderGone: the child writes into a pipe nobody reads.
        ::close(err[0]);
    }
    return started;
}

} // namespace

StartedProcess startWithPipes(const QString &program, const RunOptions &options)
{
    return spawn(program, nullptr, options);
}

StartedProcess startWithPipes(const ChildBody &body, const RunOptions &options)
{
    return spawn(QString(), &body, options);
}

BackgroundRun::BackgroundRun(const QString &program, const RunOptions &options)
{
    take(startWithPipes(program, options));
}

BackgroundRun::BackgroundRun(const ChildBody &body, const RunOptions &options)
{
    take(startWithPipes(body, options));
}

void BackgroundRun::take(const StartedProcess &started)
{
    m_pid = started.pid;
    m_out = started.outFd;
    m_err = started.errFd;
}

// A run dropped before finish() is killed and reaped here, so that a test that ends early leaves
// no child behind.
BackgroundRun::~BackgroundRun()
{
    if (!m_done) {
        terminate(SIGKILL);
        finish(std::chrono::milliseconds(5000));
    }
}

bool BackgroundRun::running()
{
    if (m_done)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    // Reaped here: keep the status for finish().
    m_result.exited = WIFEXITED(status);
    m_result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    m_pid = -m_pid;
    return false;
}

void BackgroundRun::terminate(int signal)
{
    // A negative number would make kill() signal a whole process group.
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

// Reads both pipes side by side, since a child blocked on one full pipe would never end the other.
// Later calls return the stored result.
RunResult BackgroundRun::finish(std::chrono::milliseconds timeout)
{
    if (m_done)
        return m_result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool outOpen = m_out >= 0;
    bool errOpen = m_err >= 0;
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            m_result.timedOut = true;
            if (m_pid > 0)
                ::kill(m_pid, SIGKILL);
            break;
        }
        // poll skips an entry whose descriptor is -1, so a stream that has ended no longer wakes
        // the loop.
        pollfd fds[2] = {{outOpen ? m_out : -1, POLLIN, 0}, {errOpen ? m_err : -1, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        char buf[4096];
        // Any event leads to a read, not only POLLIN: a closed pipe may report just a hang-up, and
        // the read then returns 0.
        if (fds[0].revents) {
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n > 0)
                m_result.out.append(buf, n);
            else
                outOpen = false;
        }
        if (fds[1].revents) {
            const ssize_t n = ::read(m_err, buf, sizeof buf);
            if (n > 0)
                m_result.err.append(buf, n);
            else
                errOpen = false;
        }
    }
    if (m_out >= 0)
        ::close(m_out);
    if (m_err >= 0)
        ::close(m_err);
    if (m_pid > 0) {
        // The WNOHANG call also reaps: if the child has already ended, `status` is filled and
        // neither branch waits again.
        int status = 0;
        // A child without pipes (or one that closed them) is waited for
        // within the same deadline: its pidfd becomes readable when it ends.
        if (!m_result.timedOut && ::waitpid(m_pid, &status, WNOHANG) == 0) {
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                    m_result.timedOut = true;
                    ::kill(m_pid, SIGKILL);
                }
                ::close(pidfd);
            }
            ::waitpid(m_pid, &status, 0);
        } else if (m_result.timedOut) {
            ::waitpid(m_pid, &status, 0);
        }
        // A child that returns 3 gives exited, 3 and signal 0; one killed at the deadline gives
        // not exited, -1 and 9.
        m_result.exited = WIFEXITED(status) && !m_result.timedOut;
        m_result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    m_done = true;
    return m_result;
}

// Returns a descriptor the caller must close, or -1 when no reader came in time.
int openFifoWriter(const QString &fifo, std::chrono::milliseconds timeout)
{
    const QByteArray path = QFile::encodeName(fifo);
    // Opening a FIFO for writing blocks until a reader opens it, hence the thread. The future's
    // destructor waits for that thread, so the open has to be released before returning.
    auto writer = std::async(std::launch::async, [path] { return ::open(path.constData(), O_WRONLY | O_CLOEXEC); });
    if (writer.wait_for(timeout) == std::future_status::ready)
        return writer.get();
    // A reader of our own releases the blocked open.
    const int releaser = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ::close(writer.get());
    ::close(releaser);
    return -1;
}

RunResult runProgram(const QString &program, const RunOptions &options)
{
    BackgroundRun run(program, options);
    return run.finish(options.timeout);
}

// `body` works on a forked copy of the test's memory, so only its output and exit code come back.
// The code keeps eight bits: 300 arrives as 44.
RunResult runInChild(const ChildBody &body, const RunOptions &options)
{
    BackgroundRun run(body, options);
    return run.finish(options.timeout);
}

} // namespace alarmtest
