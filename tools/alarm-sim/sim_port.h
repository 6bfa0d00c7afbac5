#pragma once

#include <QString>

// The simulator's end of the line: a pseudo-terminal whose slave side the
// programs open through a COMn link in their folder.
namespace alarmsim {

// Exit statuses of alarm-sim.
namespace sim_status {
inline constexpr int Ended = 0;       // ended by a signal or by closing its window
inline constexpr int Usage = 1;       // bad arguments
inline constexpr int NoFolder = 2;    // the folder does not exist or is no folder
inline constexpr int NameTaken = 3;   // COMn exists and is not a simulator's link
inline constexpr int SystemError = 4; // no pseudo-terminal, or the link could not be made
} // namespace sim_status

struct SimError
{
    int status;
    QString message;
};

class PseudoTerminalPort
{
public:
    // Throws SimError (SystemError) when no pseudo-terminal can be had.
    PseudoTerminalPort();
    ~PseudoTerminalPort();
    PseudoTerminalPort(const PseudoTerminalPort &) = delete;
    PseudoTerminalPort &operator=(const PseudoTerminalPort &) = delete;

    // Non-blocking; reads what the programs write to the slave side.
    int masterFd() const { return m_master; }
    QString slavePath() const { return m_slavePath; }

    // A program that opens the line asks for it alone (exclusive mode); a
    // real line forgets that when its last user closes it, but this one stays
    // open here. When the mode is set and no other process visible to us
    // holds the slave (a program that died without releasing it), the mode
    // is cleared and true returned.
    bool releaseAbandonedExclusive();

private:
    int m_master = -1;
    // Held open for the simulator's whole life: when the last program closes
    // the slave, the master would otherwise read EIO (a hang-up) until the
    // next one opens it.
    int m_slave = -1;
    QString m_slavePath;
};

enum class LinkState {
    Free,  // no entry of that name
    Own,   // a link to this very slave (a pseudo-terminal number used again)
    Stale, // a link into /dev/pts/ whose target is gone: left by a simulator that died
    Taken, // anything else: a file, a folder, a link to a device or to a live terminal
};

// What the entry `linkPath` is, seen by a simulator whose slave is `slavePath`.
LinkState examineLink(const QString &linkPath, const QString &slavePath);

// The COMn link in a folder. It is created by the constructor and removed by
// the destructor, but only while it is still this simulator's link.
class PortLink
{
public:
    // Throws SimError: NoFolder, NameTaken or SystemError.
    PortLink(const QString &folder, int port, const QString &slavePath);
    ~PortLink();
    PortLink(const PortLink &) = delete;
    PortLink &operator=(const PortLink &) = delete;

    QString path() const { return m_path; }
    // Removes the link if it still names this simulator's slave.
    void remove();

private:
    QString m_path;
    QString m_slavePath;
    bool m_linked = false;
};

} // namespace alarmsim
