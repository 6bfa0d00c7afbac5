#include "conversions.h"

#include "platform/failure.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace common {

namespace {

using platform::Failure;
namespace fn = platform::failure_number;

std::int64_t toInteger(const QString &text, std::int64_t low, std::int64_t high)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+'))) {
        negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i >= t.size())
        throw Failure(fn::TypeMismatch, text);
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw Failure(fn::TypeMismatch, text);
        // Past 2^40 the value is beyond every range asked for (32 bits at
        // most), and stopping there keeps value * 10 inside 64 bits however
        // many digits follow; the rest are still checked for being digits.
        if (!overflow) {
            value = value * 10 + (c.unicode() - '0');
            overflow = value > (std::int64_t{1} << 40);
        }
    }
    if (negative)
        value = -value;
    if (overflow || value < low || value > high)
        throw Failure(fn::Overflow, text);
    return value;
}

} // namespace

std::int32_t toInt32(const QString &text)
{
    return static_cast<std::int32_t>(
        toInteger(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int16_t toInt16(const QString &text)
{
    return static_cast<std::int16_t>(
        toInteger(text, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

double toDouble(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        throw Failure(fn::TypeMismatch, text);
    // The C locale: a stored value means the same on every machine.
    bool ok = false;
    const double value = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(value))
        throw Failure(fn::Overflow, text);
    return value;
}

} // namespace common
