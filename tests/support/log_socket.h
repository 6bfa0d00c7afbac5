#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <optional>

namespace alarmtest {

// One message as a program sent it to the log socket.
struct LogMessage
{
    int priority = -1; // facility * 8 + severity
    QString ident;     // the program's name
    int pid = 0;
    QString text; // what follows "ident[pid]: "
    QByteArray raw;
};

// A log socket of the test's own: a datagram socket in a folder every user can
// reach, which a run is pointed at in place of /dev/log (env()). The test reads
// back what reached it.
class LogSocket
{
public:
    LogSocket();
    ~LogSocket();
    LogSocket(const LogSocket &) = delete;
    LogSocket &operator=(const LogSocket &) = delete;

    QString path() const { return m_path; }
    // The variables that point a run at this socket.
    std::map<QString, QString> env() const;

    // The next message, waiting at most `timeout`; nothing when none came.
    std::optional<LogMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Messages already there, without waiting: the proof that no more came.
    int pending();
    // Fills the socket's queue until one more message would have to wait.
    void fill();
    // The socket goes away: its path names nothing.
    void remove();

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
};

// Splits "<PRI>Mmm dd hh:mm:ss ident[pid]: text" as syslog(3) sends it.
std::optional<LogMessage> parseLogMessage(const QByteArray &raw);

} // namespace alarmtest
