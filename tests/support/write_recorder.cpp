/*
 * Keeps a copy of the bytes that write() delivers to one character device while recording is on. A
 * recorder's constructor picks the device and empties the list, write() appends under the mutex,
 * and writes() hands out a copy. This state is global, so a second recorder discards the first
 * one's list.
 */
#include "write_recorder.h"

#include <QFile>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_recording{false};
dev_t g_device = 0;
std::mutex g_mutex;
std::vector<QByteArray> g_writes;

} // namespace

// Takes the place of the C library's write() for this test program (and the
// Qt libraries it loads): the call goes on to the kernel unchanged.
extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    // The raw system call is needed because calling write() here would recurse.
    const auto done = static_cast<ssize_t>(::syscall(SYS_write, fd, data, size));
    if (g_recording.load() && done > 0) {
        struct stat st
        {
        };
        if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == g_device) {
            const std::lock_guard lock(g_mutex);
            g_writes.emplace_back(static_cast<const char *>(data), static_cast<qsizetype>(done));
        }
    }
    return done;
}

alarmtest::WriteRecorder::WriteRecorder(const QString &devicePath)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        throw std::runtime_error("not a character device: " + devicePath.toStdString());
    const std::lock_guard lock(g_mutex);
    g_writes.clear();
    g_device = st.st_rdev;
    // Set last, so that write() compares against the new device.
    g_recording = true;
}

alarmtest::WriteRecorder::~WriteRecorder()
{
    g_recording = false;
}

std::vector<QByteArray> alarmtest::WriteRecorder::writes() const
{
    const std::lock_guard lock(g_mutex);
    return g_writes;
}
