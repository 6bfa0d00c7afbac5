#pragma once

// What the benchmarks that run the built programs share: a pseudo-terminal
// for the alarm's line, a program folder as an operator sets it up, and the
// frame that folder's Set.ini asks for.

#include "support/pty_pair.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

// Light on, sound 1: the Set.ini below and the frame it makes, as printf
// escapes for the shell one-liner.
inline constexpr const char *kSetIni =
    "[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\nWorkTime=5\r\nShutup=quorrath\r\n";
// The same settings as an operator in China writes them: a section and a
// comment-like key in Chinese (code page 936) before [System].
inline constexpr const char *kChineseSetIni =
    "[\xb1\xa8\xbe\xaf\xc6\xf7]\r\n\xc3\xfb\xb3\xc6=\xb1\xa8\xbe\xaf\xc6\xf7\r\n"
    "[System]\r\nCom=COM1\r\nBps=9600\r\nSound=1\r\nLight=1\r\nWorkTime=5\r\nShutup=quorrath\r\n";
inline constexpr const char *kFrameEscapes = "\\001\\020\\000\\032\\000\\001\\001\\316\\030";
inline constexpr int kFrameSize = 9;

[[noreturn]] inline void fail(const std::string &what)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(), std::strerror(errno));
    std::exit(1);
}

// The pseudo-terminal of the tests, with what the benchmarks add to it.
struct Pty
{
    alarmtest::PtyPair pair = make();
    int master = pair.master();
    std::string slave = pair.slavePath();

    static alarmtest::PtyPair make()
    {
        try {
            return alarmtest::PtyPair();
        } catch (const std::exception &e) {
            fail(e.what());
        }
    }

    // Discards whatever an earlier run left.
    void drain() const
    {
        char buf[256];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && ::read(master, buf, sizeof buf) > 0) {
        }
    }

    // The shell one-liner a Linux user would write for the frame.
    std::string oneLiner() const { return "stty -F " + slave + " 9600 raw; printf '" + kFrameEscapes + "' > " + slave; }
};

// A scratch program folder: Set.ini as above (or `setIni`) and COM1 linked
// to `pty`; removed with everything in it at the end.
struct ProgramFolder
{
    std::filesystem::path path;

    explicit ProgramFolder(const Pty &pty, const char *setIni = kSetIni)
    {
        std::string pattern = std::filesystem::temp_directory_path() / "alarm-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            fail("mkdtemp");
        path = pattern;
        std::ofstream out(path / "Set.ini", std::ios::binary | std::ios::trunc);
        out << setIni;
        if (!out)
            fail("write Set.ini");
        std::filesystem::create_symlink(pty.slave, path / "COM1");
    }
    ~ProgramFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    // Copies a built program in, as an operator would, under its own name or
    // `name`; returns its path.
    std::string copyIn(const std::filesystem::path &built, const std::string &name = {}) const
    {
        const std::filesystem::path program = path / (name.empty() ? built.filename().string() : name);
        std::filesystem::copy_file(built, program, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        return program.string();
    }
};

} // namespace bench
