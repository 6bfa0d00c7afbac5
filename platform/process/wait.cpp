/*
 * Sleeps the calling thread, or hands the duration to an observer instead when one is set.
 */
#include "platform/process/wait.h"

#include <thread>
#include <utility>

namespace platform {

namespace {

WaitObserver &observer()
{
    static WaitObserver instance;
    return instance;
}

} // namespace

void wait(std::chrono::milliseconds duration)
{
    if (observer()) {
        observer()(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}

WaitObserver setWaitObserver(WaitObserver next)
{
    // Moved out first, so that the caller can put it back later.
    auto previous = std::move(observer());
    observer() = std::move(next);
    return previous;
}

} // namespace platform
