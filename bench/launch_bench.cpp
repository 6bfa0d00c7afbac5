// Launch benchmark: the time from starting Brimvale to the ninth byte of its
// frame arriving at a pseudo-terminal, against the shell one-liner a Linux
// user would otherwise write for the same frame. Both run side by side,
// alternating, so that a busy machine slows both alike.
//
// Usage: launch_bench [runs] [path to brimvale]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifndef ALARM_BIN_DIR
#define ALARM_BIN_DIR "."
#endif

extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::fail;
using bench::kFrameSize;
using bench::Pty;

std::vector<std::string> environmentWithoutDisplay()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
            env.push_back(entry);
    }
    return env;
}

// Starts argv, waits for the ninth byte at the master, then for the process;
// returns the time to the ninth byte in microseconds.
double timeOneRun(const Pty &pty, const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    pty.drain();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int got = 0;
    auto arrived = start;
    while (got < kFrameSize) {
        pollfd p{pty.master, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            std::fprintf(stderr, "launch_bench: %s: only %d of %d bytes arrived\n", args[0].c_str(), got, kFrameSize);
            std::exit(1);
        }
        char buf[64];
        const ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n <= 0)
            fail("read");
        got += static_cast<int>(n);
        arrived = Clock::now();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "launch_bench: %s ended with status %d\n", args[0].c_str(), status);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(arrived - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const fs::path built = argc > 2 ? fs::path(argv[2]) : fs::path(ALARM_BIN_DIR) / "brimvale";
    if (!fs::exists(built)) {
        std::fprintf(stderr, "launch_bench: %s not found; build brimvale first\n", built.c_str());
        return 1;
    }

    // A program folder of its own, as an operator would set it up.
    const Pty pty;
    const bench::ProgramFolder folder(pty);
    const std::string program = folder.copyIn(built);

    const std::vector<std::string> env = environmentWithoutDisplay();
    const std::vector<std::string> brimvale{program};
    const std::vector<std::string> shell{"/bin/sh", "-c", pty.oneLiner()};

    // One untimed run each: the files are in the page cache for both.
    timeOneRun(pty, brimvale, env);
    timeOneRun(pty, shell, env);

    std::vector<double> programTimes;
    std::vector<double> shellTimes;
    for (int i = 0; i < runs; ++i) {
        programTimes.push_back(timeOneRun(pty, brimvale, env));
        shellTimes.push_back(timeOneRun(pty, shell, env));
    }

    const double programMedian = median(programTimes);
    const double shellMedian = median(shellTimes);
    std::printf("launch to ninth byte, median of %d runs each\n", runs);
    std::printf("  brimvale           %8.2f ms\n", programMedian / 1000);
    std::printf("  stty + printf (sh) %8.2f ms\n", shellMedian / 1000);
    std::printf("  ratio              %8.2f x\n", programMedian / shellMedian);
    return 0;
}
