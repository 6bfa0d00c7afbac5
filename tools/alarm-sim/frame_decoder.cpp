/*
 * Turns a burst of bytes into a verdict and then into text. decodeBurst tests length, header,
 * checksum and mode in that order and stops at the first failure, so a reading carries one verdict
 * even when several things are wrong. The describe functions switch on that verdict, and
 * formatLine joins their results with the time and the raw bytes. Nothing here keeps state between
 * bursts.
 */
#include "frame_decoder.h"

#include <QStringList>

namespace alarmsim {

namespace {

// Bytes 0 to 5 of every frame: address 1, function 0x10, 0x001A, 0x0001.
constexpr std::uint8_t kHeader[] = {0x01, 0x10, 0x00, 0x1A, 0x00, 0x01};

QString hexByte(std::uint8_t b)
{
    // Width 2 with a zero fill keeps small values at two digits: 5 becomes "05".
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

// The checksum as it goes on the line: low byte, then high byte.
QString crcOnLine(std::uint16_t crc)
{
    // 0x18CE gives "CE 18", the order in which the two bytes appear in a burst's hex dump.
    return hexByte(crc & 0xFF) + QLatin1Char(' ') + hexByte(crc >> 8);
}

QString byteCount(qsizetype n)
{
    return n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(n);
}

} // namespace

std::uint16_t crc16Modbus(const QByteArray &bytes)
{
    // For a first byte of 0x01 the register becomes 0xFFFE. Its low bit is 0, so the first step
    // only shifts, to 0x7FFF; the next low bit is 1, so 0x3FFF is combined with 0xA001 to give
    // 0x9FFE.
    std::uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        // Plain char may be signed. Without the cast, a byte of 0x80 or more would be
        // sign-extended and disturb the register's high half as well.
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

std::optional<DeviceState> stateOfMode(std::uint8_t mode)
{
    // The numbers follow no bit pattern for light and sound, so each mode is spelled out. An empty
    // result is what decodeBurst reports as UnknownMode.
    switch (mode) {
    case 0:
        return DeviceState{Light::Off, Sound::None};
    case 1:
        return DeviceState{Light::On, Sound::Sound1};
    case 2:
        return DeviceState{Light::On, Sound::None};
    case 3:
        return DeviceState{Light::Off, Sound::Sound1};
    case 4:
        return DeviceState{Light::On, Sound::Sound2};
    case 5:
        return DeviceState{Light::Off, Sound::Sound2};
    default:
        return std::nullopt;
    }
}

Reading decodeBurst(const QByteArray &burst)
{
    Reading r;
    r.bytes = burst;
    // Both length checks come before any indexing, because the code below reads bytes 0 to 8.
    if (burst.size() < kFrameSize) {
        r.verdict = Verdict::ShortBurst;
        return r;
    }
    if (burst.size() > kFrameSize) {
        r.verdict = Verdict::LongBurst;
        return r;
    }
    const auto byte = [&](int i) { return static_cast<std::uint8_t>(burst[i]); };
    // Checksum and mode are stored before the header is judged, so a nine-byte burst carries them
    // whatever its verdict. The sum covers bytes 0 to 6, the header and the mode.
    r.expectedCrc = crc16Modbus(burst.left(7));
    r.mode = byte(6);
    for (int i = 0; i < 6; ++i) {
        if (byte(i) != kHeader[i]) {
            r.verdict = Verdict::BadHeader;
            return r;
        }
    }
    // The low byte arrives first: CE 18 becomes 0xCE | (0x18 << 8), which is 0x18CE.
    const std::uint16_t received = static_cast<std::uint16_t>(byte(7) | (byte(8) << 8));
    if (received != r.expectedCrc) {
        r.verdict = Verdict::BadChecksum;
        return r;
    }
    // The mode is looked up only after the checksum matched, so a mode byte damaged on the way
    // shows as a bad checksum rather than as an unknown mode.
    const auto state = stateOfMode(r.mode);
    if (!state) {
        r.verdict = Verdict::UnknownMode;
        return r;
    }
    r.state = *state;
    r.verdict = Verdict::Frame;
    return r;
}

QString hexBytes(const QByteArray &bytes)
{
    QStringList parts;
    parts.reserve(bytes.size());
    for (const char c : bytes)
        parts << hexByte(static_cast<std::uint8_t>(c));
    return parts.join(QLatin1Char(' '));
}

QString stateChinese(const DeviceState &state)
{
    const QString light = state.light == Light::On ? QStringLiteral("发光") : QStringLiteral("不发光");
    QString sound;
    switch (state.sound) {
    case Sound::None:
        sound = QStringLiteral("不发声");
        break;
    case Sound::Sound1:
        sound = QStringLiteral("声音1");
        break;
    case Sound::Sound2:
        sound = QStringLiteral("声音2");
        break;
    }
    return light + QStringLiteral("，") + sound;
}

QString stateEnglish(const DeviceState &state)
{
    const QString light = state.light == Light::On ? QStringLiteral("light on") : QStringLiteral("light off");
    QString sound;
    switch (state.sound) {
    case Sound::None:
        sound = QStringLiteral("no sound");
        break;
    case Sound::Sound1:
        sound = QStringLiteral("sound 1");
        break;
    case Sound::Sound2:
        sound = QStringLiteral("sound 2");
        break;
    }
    return light + QStringLiteral(", ") + sound;
}

QString describeChinese(const Reading &r)
{
    // The switch has no default and names every verdict, which lets a compiler warn when a new one
    // is added without a text. The empty return is reached only by a value outside the
    // enumeration.
    switch (r.verdict) {
    case Verdict::Frame:
        return QStringLiteral("模式%1：").arg(r.mode) + stateChinese(r.state);
    case Verdict::ShortBurst:
        return QStringLiteral("错误：帧过短（%1 字节）").arg(r.bytes.size());
    case Verdict::LongBurst:
        return QStringLiteral("错误：帧过长（%1 字节）").arg(r.bytes.size());
    case Verdict::BadHeader:
        return QStringLiteral("错误：帧头错误");
    case Verdict::BadChecksum:
        return QStringLiteral("错误：校验和错误（应为 %1）").arg(crcOnLine(r.expectedCrc));
    case Verdict::UnknownMode:
        return QStringLiteral("错误：未知模式 %1").arg(hexByte(r.mode));
    }
    return {};
}

QString describeEnglish(const Reading &r)
{
    switch (r.verdict) {
    case Verdict::Frame:
        return QStringLiteral("mode %1: ").arg(r.mode) + stateEnglish(r.state);
    case Verdict::ShortBurst:
        return QStringLiteral("error: short burst (%1)").arg(byteCount(r.bytes.size()));
    case Verdict::LongBurst:
        return QStringLiteral("error: long burst (%1)").arg(byteCount(r.bytes.size()));
    case Verdict::BadHeader:
        return QStringLiteral("error: bad header");
    case Verdict::BadChecksum:
        return QStringLiteral("error: bad checksum (expected %1)").arg(crcOnLine(r.expectedCrc));
    case Verdict::UnknownMode:
        return QStringLiteral("error: unknown mode %1").arg(hexByte(r.mode));
    }
    return {};
}

QString formatLine(const QDateTime &time, const Reading &reading)
{
    // A fixed offset makes Qt print it (+08:00), so lines from different
    // machines compare.
    const QDateTime t = time.toOffsetFromUtc(time.offsetFromUtc());
    // Three tabs make four fields, and none of the texts contains a tab itself.
    // SimWindow::showReading relies on this when it cuts the line at its tabs.
    return t.toString(Qt::ISODateWithMs) + QLatin1Char('\t') + hexBytes(reading.bytes) + QLatin1Char('\t') +
           describeChinese(reading) + QLatin1Char('\t') + describeEnglish(reading);
}

} // namespace alarmsim
