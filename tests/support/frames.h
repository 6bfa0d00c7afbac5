#pragma once

// The six frames the alarm takes, each written once, in hex as the device's
// description gives them; nothing is read back.

#include <QByteArray>

namespace alarmtest::frames {

inline constexpr char kAllOff[] = "0110001A0001000FD8";      // mode 0: light off, no sound
inline constexpr char kLightSound1[] = "0110001A000101CE18"; // mode 1: light on, sound 1
inline constexpr char kLightOnly[] = "0110001A0001028E19";   // mode 2: light on, no sound
inline constexpr char kSound1Only[] = "0110001A0001034FD9";  // mode 3: light off, sound 1
inline constexpr char kLightSound2[] = "0110001A0001040E1B"; // mode 4: light on, sound 2
inline constexpr char kSound2Only[] = "0110001A000105CFDB";  // mode 5: light off, sound 2

// The frame's nine bytes.
inline QByteArray bytes(const char *frame)
{
    return QByteArray::fromHex(frame);
}

// The frame as QByteArray::toHex writes bytes (lower case, no blanks).
inline QByteArray lowerHex(const char *frame)
{
    return QByteArray(frame).toLower();
}

} // namespace alarmtest::frames
