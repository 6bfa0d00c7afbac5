// Peak memory (maximum resident set size) of Brimvale and Quorrath runs, from
// the kernel's account of each finished child (wait4, ru_maxrss), next to
// /bin/true and the shell one-liner as yardsticks. Each program is copied
// into a scratch folder beside a Set.ini, with COM1 linked to a fresh
// pseudo-terminal, and run with no display:
//   frame written   the normal run: settings read, port opened, 9 bytes, 200 ms
//   port held       the port is held by this driver: one "串口错误" line, status 4
//   no Set.ini      the missing-file box as one line, status 2
//
// Usage: memory_bench [runs per case] [folder of brimvale and quorrath]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifndef ALARM_BIN_DIR
#define ALARM_BIN_DIR "."
#endif

extern char **environ;

namespace fs = std::filesystem;

namespace {

using bench::fail;
using bench::Pty;

struct Outcome
{
    long maxRssKiB = 0;
    int status = -1;
};

// Runs argv to its end with no display, output thrown away; the child's peak
// resident set as the kernel counted it.
Outcome run(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        fail("wait4");
    return {usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct Figures
{
    long median = 0;
    long max = 0;
    int expectedStatusSeen = 0;
};

Figures measure(int runs, const std::vector<std::string> &argv, int expectedStatus, const Pty *pty)
{
    std::vector<long> rss;
    Figures f;
    for (int i = 0; i < runs; ++i) {
        const Outcome o = run(argv);
        rss.push_back(o.maxRssKiB);
        f.expectedStatusSeen += o.status == expectedStatus;
        if (pty)
            pty->drain();
    }
    std::sort(rss.begin(), rss.end());
    f.median = rss[rss.size() / 2];
    f.max = rss.back();
    return f;
}

void report(const char *what, const Figures &f, int runs)
{
    std::printf("%-32s median %6ld KiB   max %6ld KiB   (%d/%d with the expected status)\n", what, f.median, f.max,
                f.expectedStatusSeen, runs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path bin = argc > 2 ? fs::path(argv[2]) : fs::path(ALARM_BIN_DIR);

    const Pty pty;
    const bench::ProgramFolder folder(pty);
    const std::string brimvale = folder.copyIn(bin / "brimvale");
    const std::string quorrath = folder.copyIn(bin / "quorrath");

    std::printf("peak resident memory, %d runs per case\n", runs);
    report("/bin/true", measure(runs, {"/bin/true"}, 0, nullptr), runs);
    report("sh: stty + printf", measure(runs, {"/bin/sh", "-c", pty.oneLiner()}, 0, &pty), runs);
    report("brimvale, frame written", measure(runs, {brimvale}, 0, &pty), runs);
    report("quorrath, frame written", measure(runs, {quorrath}, 0, &pty), runs);

    // The port held by this driver, the way another program of the system
    // holds it (a flock on the device, which binds root too).
    {
        const int holder = ::open(pty.slave.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (holder < 0 || ::flock(holder, LOCK_EX | LOCK_NB) != 0)
            fail("hold the port");
        report("brimvale, port held (8005)", measure(runs, {brimvale}, 4, &pty), runs);
        ::close(holder);
    }

    fs::remove(folder.path / "Set.ini");
    report("brimvale, no Set.ini", measure(runs, {brimvale}, 2, nullptr), runs);
    return 0;
}
