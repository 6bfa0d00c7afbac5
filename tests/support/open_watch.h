#pragma once

#include <QString>

namespace alarmtest {

// Counts the openings of a file or device node (inotify) from its creation on:
// the proof that a run left it alone.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &path);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    int opens();

private:
    int m_fd = -1;
    int m_opens = 0;
};

} // namespace alarmtest
