#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace alarmtest {

// The built alarm-sim, run without a window, whose output the test reads
// line by line as it comes, so that each step can wait for its line instead
// of sleeping.
class SimProcess
{
public:
    static QString program();

    // Without a window unless `display` names one for the run.
    explicit SimProcess(const QStringList &arguments, const QByteArray &display = {});
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // The next line of standard output, without its line end; nothing when
    // none comes within `timeout` or the simulator has ended.
    std::optional<QString> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits for the report that the link is in place ("... -> /dev/pts/N").
    bool waitUntilLinked(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends `signal` and waits for the end: the exit status, or -1 when it
    // did not exit normally in time.
    int stop(int signal);

    QString errText() const { return QString::fromUtf8(m_err); }
    // What standard output held that was not taken as a line yet.
    QString restOfOutput() const { return QString::fromUtf8(m_out); }

private:
    // Reads what is there within `timeout`; false when nothing more can come.
    bool pump(std::chrono::milliseconds timeout);

    int m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    QByteArray m_out;
    QByteArray m_err;
};

} // namespace alarmtest
