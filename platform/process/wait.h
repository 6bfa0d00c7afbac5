#pragma once

#include <chrono>

namespace platform {

// Blocks the calling thread; the window neither repaints nor takes input.
void wait(std::chrono::milliseconds duration);

} // namespace platform
