#pragma once

#include "program_run.h"

#include <functional>
#include <memory>

namespace alarmtest {

// Another process of the system that takes something (a port, a lock) and
// holds it until the test releases or kills it.
class HolderProcess
{
public:
    // Runs `take` in a child. It takes what it is to hold and calls `hold`
    // with whether it succeeded; `hold` returns when the test releases the
    // holder, after which `take` gives up what it took and the child ends.
    using Hold = std::function<void(bool taken)>;
    explicit HolderProcess(const std::function<void(const Hold &hold)> &take);
    ~HolderProcess();
    HolderProcess(const HolderProcess &) = delete;
    HolderProcess &operator=(const HolderProcess &) = delete;

    bool taken() const { return m_taken; }
    // The holder gives up what it took and ends normally.
    void release();
    // The holder dies without giving anything up itself.
    void kill();

private:
    std::unique_ptr<BackgroundRun> m_run;
    int m_release = -1;
    bool m_taken = false;
};

// Another process of this user holds the instance lock of `programFile`, as
// a running instance of it would. Throws where there is no folder for
// instance locks.
HolderProcess instanceLockHolder(const QString &programFile);

} // namespace alarmtest
