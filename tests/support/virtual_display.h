#pragma once

#include "program_run.h"

#include <QString>

#include <memory>

namespace alarmtest {

// An Xvfb server of the test's own; it picks a free display number itself
// and writes it once it accepts connections. Ended by its PID with the object.
class VirtualDisplay
{
public:
    explicit VirtualDisplay(const QString &server);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // ":N", or empty when the server did not come up.
    QString name() const { return m_name; }

private:
    std::unique_ptr<BackgroundRun> m_server;
    QString m_name;
};

} // namespace alarmtest
