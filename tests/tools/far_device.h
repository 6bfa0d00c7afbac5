#pragma once

#include "burst_reader.h"

#include "support/pseudo_terminal.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <deque>
#include <string>

namespace alarmtest {

// The alarm's end of the line, behind a link in a program folder: what
// arrives, cut into bursts and judged by the simulator's decoder. The bursts
// come in while the test waits in Qt's event loop (QTest::qWait...).
class FarDevice
{
public:
    explicit FarDevice(const QString &linkPath);

    // The English state of the next burst, or why there is none.
    std::string next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Bytes that arrived within `wait` and were not taken yet, in hex.
    std::string unexpected(std::chrono::milliseconds wait = std::chrono::milliseconds(400));

    QString slavePath() const { return m_line.slavePath(); }

private:
    PseudoTerminal m_line;
    alarmsim::BurstReader m_reader;
    std::deque<QByteArray> m_bursts;
};

} // namespace alarmtest
