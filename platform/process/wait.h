#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Blocks the calling thread; the window neither repaints nor takes input.
void wait(std::chrono::milliseconds duration);
using WaitObserver = std::function<void(std::chrono::milliseconds)>;
// A test observes (and so skips) the waits; returns the previous observer.
WaitObserver setWaitObserver(WaitObserver observer);

} // namespace platform
