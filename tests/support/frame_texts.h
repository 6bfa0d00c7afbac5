#pragma once

// The six frames the alarm takes, each written once, in hex as the device's
// description gives them; nothing is read back. Plain C++, for the tests
// built without Qt too (the Windows calls' fakes); frames.h adds Qt's forms.

#include <string>

namespace alarmtest::frames {

inline constexpr char kAllOff[] = "0110001A0001000FD8";      // mode 0: light off, no sound
inline constexpr char kLightSound1[] = "0110001A000101CE18"; // mode 1: light on, sound 1
inline constexpr char kLightOnly[] = "0110001A0001028E19";   // mode 2: light on, no sound
inline constexpr char kSound1Only[] = "0110001A0001034FD9";  // mode 3: light off, sound 1
inline constexpr char kLightSound2[] = "0110001A0001040E1B"; // mode 4: light on, sound 2
inline constexpr char kSound2Only[] = "0110001A000105CFDB";  // mode 5: light off, sound 2

// The frame's nine bytes.
inline std::string binary(const char *frame)
{
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::string bytes;
    for (const char *p = frame; p[0] != '\0' && p[1] != '\0'; p += 2)
        bytes.push_back(static_cast<char>(digit(p[0]) * 16 + digit(p[1])));
    return bytes;
}

} // namespace alarmtest::frames
