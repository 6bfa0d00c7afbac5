// Launch benchmark: the time from starting Brimvale and Quorrath to the ninth
// byte of their frame arriving at a pseudo-terminal, against the shell
// one-liner a Linux user would otherwise write for the same line. All run side
// by side, alternating, so that a busy machine slows them alike. Each program
// runs beside an ASCII Set.ini and beside one with Chinese in it.
//
// Usage: launch_bench [runs] [program ...]
// Without programs: brimvale and quorrath of the build. Programs of the same
// name (two builds of one program, say) are told apart by their place.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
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
    std::vector<fs::path> built;
    for (int i = 2; i < argc; ++i)
        built.emplace_back(argv[i]);
    if (built.empty())
        built = {fs::path(ALARM_BIN_DIR) / "brimvale", fs::path(ALARM_BIN_DIR) / "quorrath"};
    for (const fs::path &program : built) {
        if (!fs::exists(program)) {
            std::fprintf(stderr, "launch_bench: %s not found; build it first\n", program.c_str());
            return 1;
        }
    }

    // A program folder of their own, as an operator would set it up.
    const Pty pty;
    const bench::ProgramFolder folder(pty);
    const bench::ProgramFolder chineseFolder(pty, bench::kChineseSetIni);
    const std::vector<std::string> env = environmentWithoutDisplay();
    std::vector<std::vector<std::string>> programs;
    std::vector<std::string> labels;
    std::set<std::string> names;
    for (std::size_t i = 0; i < built.size(); ++i) {
        std::string name = built[i].filename().string();
        if (!names.insert(name).second)
            name += "-" + std::to_string(i + 1);
        programs.push_back({folder.copyIn(built[i], name)});
        labels.push_back(argc > 2 ? built[i].string() : name);
    }
    // Each again beside a Set.ini in Chinese.
    for (std::size_t i = 0, n = programs.size(); i < n; ++i) {
        programs.push_back({chineseFolder.copyIn(programs[i][0], fs::path(programs[i][0]).filename().string())});
        labels.push_back(labels[i] + " (Chinese)");
    }
    const std::vector<std::string> shell{"/bin/sh", "-c", pty.oneLiner()};

    double load[3] = {};
    ::getloadavg(load, 3);
    // One untimed run each: the files are in the page cache for all.
    timeOneRun(pty, shell, env);
    for (const auto &program : programs)
        timeOneRun(pty, program, env);

    std::vector<double> shellTimes;
    std::vector<std::vector<double>> programTimes(programs.size());
    // Each round starts one further along, so that no candidate always runs
    // right after the same other one.
    const std::size_t candidates = programs.size() + 1;
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < candidates; ++k) {
            const std::size_t c = (k + static_cast<std::size_t>(i)) % candidates;
            if (c == 0)
                shellTimes.push_back(timeOneRun(pty, shell, env));
            else
                programTimes[c - 1].push_back(timeOneRun(pty, programs[c - 1], env));
        }
    }
    double loadAfter[3] = {};
    ::getloadavg(loadAfter, 3);

    const double shellMedian = median(shellTimes);
    std::printf("launch to ninth byte, median of %d alternating runs each (load %.1f before, %.1f after)\n", runs,
                load[0], loadAfter[0]);
    std::printf("  %-28s %8.2f ms\n", "stty + printf (sh)", shellMedian / 1000);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        const double m = median(programTimes[p]);
        std::printf("  %-28s %8.2f ms   ratio %5.2f x\n", labels[p].c_str(), m / 1000, m / shellMedian);
    }
    return 0;
}
