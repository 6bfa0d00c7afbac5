#pragma once

#include <cstdint>

namespace platform {

// A baud rate that has no B constant, set through the kernel's own speed field
// (kept apart: its headers clash with <termios.h>). Returns the rate the device
// keeps afterwards, 0 when it refuses the request; errno tells why.
std::int32_t setCustomBaudRate(int fd, std::int32_t rate);

} // namespace platform
