#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace alarmtest {

// Records the write() calls that reach one character device (a pseudo-
// terminal's slave side), so that a test sees how many writes carried the
// bytes, not only which bytes arrived.
class WriteRecorder
{
public:
    explicit WriteRecorder(const QString &devicePath);
    ~WriteRecorder();
    WriteRecorder(const WriteRecorder &) = delete;
    WriteRecorder &operator=(const WriteRecorder &) = delete;

    // The data of each write to the device so far, in order.
    std::vector<QByteArray> writes() const;
};

} // namespace alarmtest
