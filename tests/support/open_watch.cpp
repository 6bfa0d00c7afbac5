/*
 * Counts how often a path is opened: the constructor sets one inotify watch, and opens() collects
 * the events queued since the last call.
 */
#include "open_watch.h"

#include <QFile>

#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

namespace alarmtest {

OpenWatch::OpenWatch(const QString &path)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0 || ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) < 0)
        throw std::runtime_error("cannot watch " + path.toStdString());
}

OpenWatch::~OpenWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int OpenWatch::opens()
{
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    // The non-blocking read fails once the queue is empty, which ends the loop; m_opens carries
    // the total across calls.
    while ((n = ::read(m_fd, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buf + at);
            if (event->mask & IN_OPEN)
                ++m_opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return m_opens;
}

} // namespace alarmtest
