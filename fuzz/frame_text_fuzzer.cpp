// The frame text conversion. Checked two ways, neither restating how it trims:
// - a text made from fuzz bytes (their hexadecimal digits in either case,
//   blanks around them) converts back to exactly those bytes;
// - on arbitrary text: what converts re-encodes to the text, blanks around it
//   aside; a text of blanks only fails with failure 9 (no byte), any other
//   failure is 13 (not a frame text), and nothing is half-converted.

#include "fuzz_support.h"

#include "common/alarm_link.h"
#include "platform/failure/failure.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>

namespace {

namespace fn = platform::failure_number;

QByteArray frameBytes(const QString &text)
{
    return platform::toQByteArray(common::frameBytes(platform::fromQString(text)));
}

bool onlyBlanks(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char(' '); });
}

bool hexDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    });
}

// A frame text for `bytes`, with the letter case of each digit and the blanks
// before and after taken from `in`.
QString frameTextOf(const QByteArray &bytes, FuzzedDataProvider &in)
{
    QString text(in.ConsumeIntegralInRange<int>(0, 4), QLatin1Char(' '));
    for (const char c : bytes.toHex())
        text += in.ConsumeBool() ? QChar(QLatin1Char(c)).toUpper() : QChar(QLatin1Char(c));
    text += QString(in.ConsumeIntegralInRange<int>(0, 4), QLatin1Char(' '));
    return text;
}

void checkMadeText(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const QByteArray bytes = QByteArray::fromStdString(in.ConsumeRandomLengthString(32));
    const QString text = frameTextOf(bytes, in);
    try {
        const QByteArray back = frameBytes(text);
        ALARM_FUZZ_CHECK(back == bytes,
                         alarmfuzz::visible(text) + QLatin1String(" gave ") + QString::fromLatin1(back.toHex(' ')));
    } catch (const platform::Failure &f) {
        ALARM_FUZZ_CHECK(bytes.isEmpty() && f.number() == fn::SubscriptOutOfRange,
                         alarmfuzz::visible(text) + QLatin1Char(' ') + QString::number(f.number()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const QString &text : {QString::fromUtf8(raw), QString::fromLatin1(raw)}) {
        QByteArray bytes;
        try {
            bytes = frameBytes(text);
        } catch (const platform::Failure &f) {
            if (onlyBlanks(text))
                ALARM_FUZZ_CHECK(f.number() == fn::SubscriptOutOfRange, QString::number(f.number()));
            else
                ALARM_FUZZ_CHECK(f.number() == fn::TypeMismatch, QString::number(f.number()));
            // A text of hex digit pairs alone, without a blank, is a frame text.
            ALARM_FUZZ_CHECK(text.isEmpty() || text.size() % 2 != 0 || !hexDigits(text),
                             alarmfuzz::visible(text) + QLatin1Char(' ') + QString::number(f.number()));
            continue;
        }
        // The bytes re-encode to the text: their digits, in any letter case,
        // with nothing but blanks before and after.
        const QString hex = QString::fromLatin1(bytes.toHex());
        ALARM_FUZZ_CHECK(!bytes.isEmpty(), alarmfuzz::visible(text));
        const qsizetype at = text.indexOf(hex, 0, Qt::CaseInsensitive);
        ALARM_FUZZ_CHECK(at >= 0 && onlyBlanks(QStringView(text).left(at)) &&
                             onlyBlanks(QStringView(text).mid(at + hex.size())),
                         alarmfuzz::visible(text) + QLatin1String(" gave ") + QString::fromLatin1(bytes.toHex(' ')));
    }
    checkMadeText(data, size);
    return 0;
}
