#pragma once

#include <functional>

#include <sys/types.h>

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
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_taken = false;
};

} // namespace alarmtest
