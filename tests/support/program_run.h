#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>

namespace alarmtest {

struct RunResult
{
    int exitCode = -1;   // valid when exited
    bool exited = false; // a normal exit (not a signal, not killed by the timeout)
    int signal = 0;      // the signal that ended it, if any
    bool timedOut = false;
    QByteArray out;
    QByteArray err;
    QString errText() const { return QString::fromUtf8(err); }
};

struct RunOptions
{
    std::chrono::milliseconds timeout{10000};
    // Variables set for the run; an empty value removes the variable. DISPLAY
    // and WAYLAND_DISPLAY are removed unless given here; the system log is out
    // of reach unless ALARM_LOG_SOCKET names a socket (support/log_socket.h).
    std::map<QString, QString> env;
    QString workingDirectory;
    QStringList arguments;
    // Runs the program as this user, with the user's groups (the caller must be
    // root); empty: as the caller. See operators.h for the test's users.
    QString user;
    // What the child's standard error is: the pipe the caller reads (the
    // default), no descriptor 2 at all, or a pipe whose reader is gone.
    enum class Stderr { Piped, Closed, ReaderGone };
    Stderr standardError = Stderr::Piped;
    // Standard output and error go to /dev/null: for a long-lived helper whose
    // output nobody reads (a full pipe would stop it).
    bool discardOutput = false;
    // A descriptor of the caller's that the child gets as number `passFdAs`,
    // kept open across exec (Xvfb's -displayfd); -1: none.
    int passFd = -1;
    int passFdAs = 3;
};

// What a child runs instead of a program: a function of the test's, whose
// result is the child's exit status (121 when it throws). The child leaves by
// _exit, so nothing of the test process runs twice.
using ChildBody = std::function<int()>;

// A started child whose standard output and error come through the pipes
// `outFd` and `errFd` (its standard input is /dev/null), with the arguments,
// environment and folder of `options` (its timeout is the caller's to keep).
struct StartedProcess
{
    int pid = -1;
    int outFd = -1;
    int errFd = -1;
};
StartedProcess startWithPipes(const QString &program, const RunOptions &options);
// The same child running `body` (arguments and environment do not apply).
StartedProcess startWithPipes(const ChildBody &body, const RunOptions &options);

// Runs a program to its end (killing it after the timeout), capturing its
// output and how it ended.
RunResult runProgram(const QString &program, const RunOptions &options = {});
// Runs `body` in a child to its end, the same way.
RunResult runInChild(const ChildBody &body, const RunOptions &options = {});

// Starts a program in the background; finish() waits for it like runProgram.
class BackgroundRun
{
public:
    BackgroundRun(const QString &program, const RunOptions &options = {});
    BackgroundRun(const ChildBody &body, const RunOptions &options = {});
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun &) = delete;
    BackgroundRun &operator=(const BackgroundRun &) = delete;

    int pid() const { return m_pid; }
    bool running();
    RunResult finish(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    void terminate(int signal);

private:
    void take(const StartedProcess &started);

    int m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_done = false;
    RunResult m_result;
};

// Opens the write side of a FIFO, which returns once a reader (a run held
// inside its read of Set.ini) has opened it. Gives up after `timeout`, -1.
int openFifoWriter(const QString &fifo, std::chrono::milliseconds timeout);

} // namespace alarmtest
