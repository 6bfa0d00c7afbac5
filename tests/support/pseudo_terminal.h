#pragma once

#include "pty_pair.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

#include <termios.h>

namespace alarmtest {

// A real pseudo-terminal standing in for the alarm's serial line. The test
// reads what the programs write from the master side; the programs open the
// slave side, normally through a COMn link in their folder.
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_pty.master(); }

    // Makes `linkPath` a symbolic link to the slave (replacing an old link).
    void linkAs(const QString &linkPath) const;

    // Everything that arrives until the line has been quiet for `quiet`.
    QByteArray readUntilQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
    // Reads until `count` bytes have arrived or `timeout` has passed.
    QByteArray readAtLeast(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The line settings the slave side has now (baud, parity, data and stop bits).
    termios lineSettings() const;

    // The device vanishes: the master side is closed.
    void closeMaster();
    // Stops the slave from draining: fills the pty until a write would block.
    void fillUntilFull();

private:
    PtyPair m_pty;
    QString m_slavePath;
};

// Whether the terminal at `slavePath` is in exclusive mode (TIOCEXCL), asked
// of an opening of its own; nothing when it cannot be opened or asked.
std::optional<bool> exclusiveMode(const QString &slavePath);

// Baud rate of a termios as a number (9600 for B9600); 0 if unknown.
int baudOf(const termios &settings);

} // namespace alarmtest
