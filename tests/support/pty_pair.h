#pragma once

// The pseudo-terminal itself, without Qt or GoogleTest, so that the tests'
// PseudoTerminal and the benchmarks (whose timed forks must stay light) share
// one: a master side to read what the programs write, and the slave side held
// open in raw mode, so that the master stays readable after a program closes
// its side (otherwise reads fail with EIO between runs).

#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace alarmtest {

class PtyPair
{
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            closeAll();
            throw std::runtime_error("cannot create a pseudo-terminal");
        }
        m_slavePath = ::ptsname(m_master);
        m_slaveKeep = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slaveKeep < 0) {
            closeAll();
            throw std::runtime_error("cannot open the pseudo-terminal's slave side " + m_slavePath);
        }
        termios raw{};
        ::tcgetattr(m_slaveKeep, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slaveKeep, TCSANOW, &raw);
    }
    ~PtyPair() { closeAll(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master() const { return m_master; }
    int slaveKeep() const { return m_slaveKeep; }
    const std::string &slavePath() const { return m_slavePath; }

    // The device vanishes: the master side is closed.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(std::exchange(m_master, -1));
    }

private:
    void closeAll()
    {
        if (m_slaveKeep >= 0)
            ::close(std::exchange(m_slaveKeep, -1));
        closeMaster();
    }

    int m_master = -1;
    int m_slaveKeep = -1;
    std::string m_slavePath;
};

} // namespace alarmtest
