#pragma once

#include "platform/text/text.h"

#include <chrono>
#include <cstdint>

namespace platform {

// The line settings a settings text such as "9600,n,8,1" stands for.
struct LineSettings
{
    std::int32_t baudRate = 9600;
    char parity = 'n'; // n, e, o, m, s
    int dataBits = 8;  // 5 to 8
    int stopBits = 1;  // 1 or 2; 3 stands for 1.5
};

// Bounded wait for the operating system to take the bytes of one write; a
// closing line gets as long to send what is still queued.
inline constexpr std::chrono::milliseconds kLineWriteTimeout{2000};

// Parses a settings text; throws Failure 380 for one the control refuses.
LineSettings parseSettings(TextView text);

} // namespace platform
