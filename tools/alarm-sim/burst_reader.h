#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>

class QSocketNotifier;

namespace alarmsim {

// Cuts what arrives on a descriptor into bursts: the bytes that arrive
// together, ended by a quiet gap. On a pseudo-terminal the nine bytes of a
// frame arrive at once whatever the baud rate; a pause between two programs'
// writes is far longer than the gap.
class BurstReader : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultGap{30};
    // A burst that never pauses is still shown, in pieces of at most this size.
    static constexpr qsizetype kMaxBurst = 256;

    BurstReader(int fd, std::chrono::milliseconds gap, QObject *parent = nullptr);

    // Ends the current burst now (at the end of the program).
    void flush();

Q_SIGNALS:
    void burst(const QByteArray &bytes);

private:
    void readAvailable();

    int m_fd;
    QByteArray m_pending;
    QTimer m_gap;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace alarmsim
