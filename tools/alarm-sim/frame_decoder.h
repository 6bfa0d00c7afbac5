#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// The device's side of the line: what a burst of bytes means to the alarm.
// Nothing here knows the programs that send; the checksum is computed, not
// looked up, so a sender's table error shows as a bad checksum.
namespace alarmsim {

inline constexpr int kFrameSize = 9;

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF).
std::uint16_t crc16Modbus(const QByteArray &bytes);

enum class Light : std::uint8_t { Off, On };
enum class Sound : std::uint8_t { None, Sound1, Sound2 };

struct DeviceState
{
    Light light = Light::Off;
    Sound sound = Sound::None;
    friend bool operator==(const DeviceState &, const DeviceState &) = default;
};

// Working state of a mode byte 0 to 5; nothing for any other value.
std::optional<DeviceState> stateOfMode(std::uint8_t mode);

enum class Verdict {
    Frame,       // a valid frame: `mode` and `state` are set
    ShortBurst,  // fewer than nine bytes
    LongBurst,   // more than nine bytes
    BadHeader,   // nine bytes, but bytes 0 to 5 are not 01 10 00 1A 00 01
    BadChecksum, // header right, checksum wrong
    UnknownMode, // header and checksum right, mode byte above 5
};

struct Reading
{
    Verdict verdict = Verdict::ShortBurst;
    QByteArray bytes;
    std::uint8_t mode = 0;
    DeviceState state;
    std::uint16_t expectedCrc = 0; // the checksum bytes 0 to 6 call for (nine-byte bursts)

    bool isFrame() const { return verdict == Verdict::Frame; }
};

// Judges one burst: the bytes that arrived together.
Reading decodeBurst(const QByteArray &burst);

// "01 10 00 1A ..." in upper case.
QString hexBytes(const QByteArray &bytes);

// Texts of a state ("发光，声音1" / "light on, sound 1").
QString stateChinese(const DeviceState &state);
QString stateEnglish(const DeviceState &state);

// The state or error part of a reading, in Chinese and in English.
QString describeChinese(const Reading &reading);
QString describeEnglish(const Reading &reading);

// One output line, without its line end:
//   time TAB bytes TAB Chinese TAB English
// The time is ISO 8601 with milliseconds and the offset from UTC.
QString formatLine(const QDateTime &time, const Reading &reading);

} // namespace alarmsim
