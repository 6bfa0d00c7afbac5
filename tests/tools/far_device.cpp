/*
 * Holds a pseudo-terminal that programs reach through a link, and queues each burst the
 * simulator's reader cuts from it. next() takes the oldest burst and decodes it, leaving later
 * ones for later calls. unexpected() waits its full time, then empties the whole queue as raw hex,
 * so an empty string means that nothing was left over.
 */
#include "far_device.h"

#include "frame_decoder.h"

#include <QTest>

#include <fcntl.h>

namespace alarmtest {

// The line is declared before the reader, so its descriptor is open by the time the reader is
// given it.
FarDevice::FarDevice(const QString &linkPath) : m_reader(m_line.masterFd(), alarmsim::BurstReader::kDefaultGap)
{
    m_line.linkAs(linkPath);
    // The reader takes all there is until the read would block.
    ::fcntl(m_line.masterFd(), F_SETFL, ::fcntl(m_line.masterFd(), F_GETFL) | O_NONBLOCK);
    QObject::connect(&m_reader, &alarmsim::BurstReader::burst,
                     [this](const QByteArray &bytes) { m_bursts.push_back(bytes); });
}

std::string FarDevice::next(std::chrono::milliseconds timeout)
{
    // A burst already queued is taken at once; otherwise the event loop runs until one arrives or
    // time is up.
    if (!QTest::qWaitFor([this] { return !m_bursts.empty(); }, static_cast<int>(timeout.count())))
        return "(nothing arrived)";
    const alarmsim::Reading r = alarmsim::decodeBurst(m_bursts.front());
    m_bursts.pop_front();
    return alarmsim::describeEnglish(r).toStdString();
}

std::string FarDevice::unexpected(std::chrono::milliseconds wait)
{
    QTest::qWait(static_cast<int>(wait.count()));
    std::string all;
    for (const QByteArray &b : m_bursts)
        all += alarmsim::hexBytes(b).toStdString() + "; ";
    m_bursts.clear();
    return all;
}

} // namespace alarmtest
