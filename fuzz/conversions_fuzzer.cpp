// The conversions of setting texts on arbitrary text, against the rule they
// keep: optional blanks around an optional sign and decimal digits give the
// value; no number fails with 13, a value out of the type's range with 6. A
// decimal number with an optional fraction and exponent converts to a double
// the same way on every machine.

#include "fuzz_support.h"

#include "common/conversions.h"
#include "platform/failure/failure.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

namespace fn = platform::failure_number;

template <typename Int, typename Convert> void checkInteger(const QString &text, Convert convert)
{
    std::optional<std::int32_t> failure;
    Int value{};
    try {
        value = convert(text);
    } catch (const platform::Failure &f) {
        failure = f.number();
    }

    // The rule: trimmed, an optional sign, then one or more ASCII digits.
    const QString t = text.trimmed();
    qsizetype i = t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+')) ? 1 : 0;
    const bool digits = i < t.size() && std::all_of(t.cbegin() + i, t.cend(), [](QChar c) {
                            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                        });
    if (!digits) {
        ALARM_FUZZ_CHECK(failure == fn::TypeMismatch, alarmfuzz::visible(text));
        return;
    }
    std::string ascii = t.toStdString();
    if (ascii.front() == '+')
        ascii.erase(0, 1);
    Int expected{};
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), expected);
    if (ec == std::errc::result_out_of_range) {
        ALARM_FUZZ_CHECK(failure == fn::Overflow, alarmfuzz::visible(text));
        return;
    }
    ALARM_FUZZ_CHECK(ec == std::errc() && end == ascii.data() + ascii.size(), alarmfuzz::visible(text));
    ALARM_FUZZ_CHECK(!failure && value == expected,
                     alarmfuzz::visible(text) + QStringLiteral(" gave %1").arg(failure ? *failure : value));
}

void checkDouble(const QString &text)
{
    std::optional<std::int32_t> failure;
    double value = 0;
    try {
        value = common::toDouble(platform::fromQString(text));
    } catch (const platform::Failure &f) {
        failure = f.number();
    }
    if (failure) {
        ALARM_FUZZ_CHECK(*failure == fn::TypeMismatch || *failure == fn::Overflow, alarmfuzz::visible(text));
        return;
    }
    ALARM_FUZZ_CHECK(std::isfinite(value), alarmfuzz::visible(text));
    // Whatever was accepted is plain ASCII number text that C reads alike.
    const std::string ascii = text.trimmed().toStdString();
    double expected = 0;
    const auto [end, ec] =
        std::from_chars(ascii.data() + (ascii.front() == '+'), ascii.data() + ascii.size(), expected);
    ALARM_FUZZ_CHECK(ec == std::errc() && end == ascii.data() + ascii.size() && expected == value,
                     alarmfuzz::visible(text));
}

// A number written out with blanks and a sign around it converts back to
// itself: the round trip needs no rule of how the text is read.
void checkWrittenNumbers(const QByteArray &raw)
{
    FuzzedDataProvider in(reinterpret_cast<const std::uint8_t *>(raw.constData()),
                          static_cast<std::size_t>(raw.size()));
    const auto dressed = [&in](const QString &digits) {
        return QString(in.ConsumeIntegralInRange<int>(0, 3), QLatin1Char(' ')) + digits +
               QString(in.ConsumeIntegralInRange<int>(0, 3), QLatin1Char(' '));
    };
    const std::int32_t wide = in.ConsumeIntegral<std::int32_t>();
    const QString wideText =
        dressed((wide >= 0 && in.ConsumeBool() ? QStringLiteral("+") : QString()) + QString::number(wide));
    ALARM_FUZZ_CHECK(common::toInt32(platform::fromQString(wideText)) == wide, alarmfuzz::visible(wideText));
    const std::int16_t narrow = in.ConsumeIntegral<std::int16_t>();
    const QString narrowText = dressed(QString::number(narrow));
    ALARM_FUZZ_CHECK(common::toInt16(platform::fromQString(narrowText)) == narrow, alarmfuzz::visible(narrowText));
    // One past the type's range is out of range, not a different number.
    const QString past = QString::number(static_cast<std::int32_t>(std::numeric_limits<std::int16_t>::max()) + 1 +
                                         in.ConsumeIntegralInRange<int>(0, 1000));
    try {
        common::toInt16(platform::fromQString(past));
        alarmfuzz::fail("toInt16 took a number out of its range", past);
    } catch (const platform::Failure &f) {
        ALARM_FUZZ_CHECK(f.number() == fn::Overflow, past + QLatin1Char(' ') + QString::number(f.number()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const QString &text : {QString::fromUtf8(raw), QString::fromLatin1(raw)}) {
        checkInteger<std::int32_t>(text, [](const QString &t) { return common::toInt32(platform::fromQString(t)); });
        checkInteger<std::int16_t>(text, [](const QString &t) { return common::toInt16(platform::fromQString(t)); });
        checkDouble(text);
    }
    checkWrittenNumbers(raw);
    return 0;
}
