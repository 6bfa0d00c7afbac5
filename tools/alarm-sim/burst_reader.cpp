/*
 * Reads a descriptor from the event loop and hands the bytes on in groups separated by silence.
 * The notifier triggers a read that empties the descriptor into a pending buffer, and the
 * single-shot timer then flushes that buffer once nothing more has come for the gap. The
 * descriptor must be non-blocking, since the read loop ends on EAGAIN.
 */
#include "burst_reader.h"

#include <QSocketNotifier>

#include <cerrno>

#include <unistd.h>

namespace alarmsim {

BurstReader::BurstReader(int fd, std::chrono::milliseconds gap, QObject *parent) : QObject(parent), m_fd(fd)
{
    m_gap.setSingleShot(true);
    m_gap.setTimerType(Qt::PreciseTimer);
    m_gap.setInterval(gap);
    connect(&m_gap, &QTimer::timeout, this, &BurstReader::flush);
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &BurstReader::readAvailable);
}

void BurstReader::readAvailable()
{
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            m_pending.append(buf, n);
            // One full read of 512 bytes into an empty buffer leaves as two pieces of 256, with no
            // timer started.
            while (m_pending.size() >= kMaxBurst) {
                Q_EMIT burst(m_pending.left(kMaxBurst));
                m_pending.remove(0, kMaxBurst);
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: all read. EIO cannot come while the slave is held open, but
        // should it, stop listening rather than spin.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            m_notifier->setEnabled(false);
        break;
    }
    // Starting a running timer restarts it, so the gap counts from the latest read.
    if (!m_pending.isEmpty())
        m_gap.start();
}

void BurstReader::flush()
{
    m_gap.stop();
    if (m_pending.isEmpty())
        return;
    const QByteArray bytes = m_pending;
    m_pending.clear();
    Q_EMIT burst(bytes);
}

} // namespace alarmsim
