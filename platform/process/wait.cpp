/*
 * Hands each wait to the standard library's thread sleep.
 */
#include "platform/process/wait.h"

#include <thread>

namespace platform {

void wait(std::chrono::milliseconds duration)
{
    // May last longer than asked; zero or less doesn't block.
    std::this_thread::sleep_for(duration);
}

} // namespace platform
