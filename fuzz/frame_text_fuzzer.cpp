// The frame text conversion on arbitrary text: outer blanks aside, an even
// number of hexadecimal digits gives their bytes; anything else fails with
// failure 9 (no byte) or 13 (not a frame text), and nothing is half-converted.

#include "fuzz_support.h"

#include "common/alarm_link.h"
#include "platform/failure.h"

#include <cstdint>

namespace {

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

bool hexDigits(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const QString &text : {QString::fromUtf8(raw), QString::fromLatin1(raw)}) {
        const QString hex = trimBlanks(text);
        QByteArray bytes;
        try {
            bytes = common::frameBytes(text);
        } catch (const platform::Failure &f) {
            namespace fn = platform::failure_number;
            if (hex.isEmpty())
                ALARM_FUZZ_CHECK(f.number() == fn::SubscriptOutOfRange, QString::number(f.number()));
            else
                ALARM_FUZZ_CHECK(f.number() == fn::TypeMismatch && (hex.size() % 2 != 0 || !hexDigits(hex)),
                                 alarmfuzz::visible(text) + QLatin1Char(' ') + QString::number(f.number()));
            continue;
        }
        ALARM_FUZZ_CHECK(!hex.isEmpty() && hex.size() % 2 == 0 && hexDigits(hex), alarmfuzz::visible(text));
        ALARM_FUZZ_CHECK(QString::fromLatin1(bytes.toHex()) == hex.toLower(), alarmfuzz::visible(text));
    }
    return 0;
}
