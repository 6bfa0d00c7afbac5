#pragma once

#include "platform/text/text.h"

#include <array>
#include <cstdint>

namespace platform {
class SerialControl;
class Services;
} // namespace platform

namespace common {

// The working state in byte 6 of a frame.
enum class AlarmMode : std::uint8_t {
    AllOff = 0,      // light off, no sound
    LightSound1 = 1, // light on, sound 1
    LightOnly = 2,   // light on, no sound
    Sound1Only = 3,  // light off, sound 1
    LightSound2 = 4, // light on, sound 2
    Sound2Only = 5,  // light off, sound 2
};

struct FrameEntry
{
    AlarmMode mode;
    std::int16_t light;
    std::int16_t sound;
    const char *text;
    const char *words; // the device's state, for the system log
};

// The six frames. They are constants of the device's protocol: the last four
// characters are the CRC-16/MODBUS of the first seven bytes, low byte first.
inline constexpr std::array<FrameEntry, 6> kFrames{{
    {AlarmMode::AllOff, 0, 0, "0110001A0001000FD8", "light off, no sound"},
    {AlarmMode::LightSound1, 1, 1, "0110001A000101CE18", "light on, sound 1"},
    {AlarmMode::LightOnly, 1, 0, "0110001A0001028E19", "light on, no sound"},
    {AlarmMode::Sound1Only, 0, 1, "0110001A0001034FD9", "light off, sound 1"},
    {AlarmMode::LightSound2, 1, 2, "0110001A0001040E1B", "light on, sound 2"},
    {AlarmMode::Sound2Only, 0, 2, "0110001A000105CFDB", "light off, sound 2"},
}};

// The all-off frame: mode 0 of the table.
inline constexpr const char *kAllOffFrame = kFrames[0].text;
static_assert(kFrames[0].mode == AlarmMode::AllOff);

// The entry whose text `text` is (outer blanks and case aside); nullptr for
// any other text.
const FrameEntry *frameEntryOf(platform::TextView text);

// The frame text for (Light, Sound); empty text for a pair not in the table.
platform::Text Select_Frame(std::int16_t light, std::int16_t sound);

// The bytes a frame text stands for: outer blanks removed, two hexadecimal
// digits a byte, either case. Empty text (or blanks only): Failure 9; an odd
// count or a character that is no hexadecimal digit: Failure 13.
platform::Bytes frameBytes(platform::TextView text);

// Converts the text and writes all its bytes in one write to the open port.
void Send_Frame(platform::SerialControl &MSComm1, platform::TextView text);

// The port number from a port name: the last character once outer blanks are
// removed ("COM3" gives 3, "COM12" gives 2). No digit there: Failure 13.
std::int16_t portNumber(platform::TextView portName);

// Opening the port runs in two stages; the caller arms its failure handling
// between them. A failure of the set-up is not reported as a port failure.
namespace Open_Port {
// Settings, closing an open port, the port number, no handshaking.
void setUp(platform::SerialControl &MSComm1, platform::TextView portName, platform::TextView settingsText);
// Opens the port: failures 8002, 8005, 8012 or another number.
void open(platform::SerialControl &MSComm1);
} // namespace Open_Port

enum class Wording {
    SetupTool,
    CommandPrograms,
};

// The text shown for a failed opening or write.
platform::Text openFailureText(std::int32_t number, Wording wording);
// The modal "串口错误" box; returns when OK is pressed.
void Report_Open_Failure(platform::Services &services, std::int32_t number, Wording wording);

} // namespace common
