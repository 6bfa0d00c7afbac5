// The settings text parser on arbitrary text: it accepts exactly texts of the
// form baud,parity,data,stop with their values in range, refusing every other
// text with failure 380, and what it accepts reads back the same.

#include "fuzz_support.h"

#include "platform/failure/failure.h"
#include "platform/serial/serial_control.h"

#include <cstdint>

namespace {

using alarmfuzz::fromQString;

bool asciiDigits(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(),
                                          [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QString canonical(const platform::LineSettings &s)
{
    const QString stop = s.stopBits == 3 ? QStringLiteral("1.5") : QString::number(s.stopBits);
    return QStringLiteral("%1,%2,%3,%4").arg(s.baudRate).arg(QLatin1Char(s.parity)).arg(s.dataBits).arg(stop);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Both readings of the bytes: as the UTF-8 of a test, as Latin-1 of a file.
    for (const QString &text : {QString::fromUtf8(bytes), QString::fromLatin1(bytes)}) {
        platform::LineSettings s;
        try {
            s = platform::parseSettings(fromQString(text));
        } catch (const platform::Failure &f) {
            ALARM_FUZZ_CHECK(f.number() == platform::failure_number::InvalidPropertyValue, QString::number(f.number()));
            continue;
        }
        const QStringList parts = text.split(QLatin1Char(','));
        ALARM_FUZZ_CHECK(parts.size() == 4, alarmfuzz::visible(text));
        ALARM_FUZZ_CHECK(asciiDigits(parts[0].trimmed()), alarmfuzz::visible(text));
        ALARM_FUZZ_CHECK(s.baudRate > 0 && s.baudRate <= 4000000, alarmfuzz::visible(text));
        ALARM_FUZZ_CHECK(QByteArrayLiteral("neoms").contains(s.parity), alarmfuzz::visible(text));
        ALARM_FUZZ_CHECK(s.dataBits >= 5 && s.dataBits <= 8, alarmfuzz::visible(text));
        ALARM_FUZZ_CHECK(s.stopBits >= 1 && s.stopBits <= 3, alarmfuzz::visible(text));

        const platform::LineSettings again = platform::parseSettings(fromQString(canonical(s)));
        ALARM_FUZZ_CHECK(again.baudRate == s.baudRate && again.parity == s.parity && again.dataBits == s.dataBits &&
                             again.stopBits == s.stopBits,
                         canonical(s));

        // The serial control takes what the parser takes, open or closed.
        platform::SerialControl control;
        control.setSettings(fromQString(text));
        ALARM_FUZZ_CHECK(control.settings() == fromQString(text), alarmfuzz::visible(text));
    }
    return 0;
}
