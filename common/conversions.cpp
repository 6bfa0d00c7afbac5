#include "conversions.h"

#include "platform/failure/failure.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace common {

namespace {

using platform::Failure;
using platform::TextView;
namespace fn = platform::failure_number;

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

std::int64_t toInteger(TextView text, std::int64_t low, std::int64_t high)
{
    const TextView t = platform::trimmed(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i >= t.size())
        throw Failure(fn::TypeMismatch, platform::toUtf8(text));
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i];
        if (!isDigit(c))
            throw Failure(fn::TypeMismatch, platform::toUtf8(text));
        // Past 2^40 the value is beyond every range asked for (32 bits at
        // most), and stopping there keeps value * 10 inside 64 bits however
        // many digits follow; the rest are still checked for being digits.
        if (!overflow) {
            value = value * 10 + (c - u'0');
            overflow = value > (std::int64_t{1} << 40);
        }
    }
    if (negative)
        value = -value;
    if (overflow || value < low || value > high)
        throw Failure(fn::Overflow, platform::toUtf8(text));
    return value;
}

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, in full.
bool isDecimalNumber(TextView t)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && isDigit(t[i]))
            ++i;
        return i - start;
    };
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    const std::size_t whole = digits();
    std::size_t fraction = 0;
    if (i < t.size() && t[i] == u'.') {
        ++i;
        fraction = digits();
    }
    if (whole == 0 && fraction == 0)
        return false;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == t.size();
}

} // namespace

std::int32_t toInt32(TextView text)
{
    return static_cast<std::int32_t>(
        toInteger(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int16_t toInt16(TextView text)
{
    return static_cast<std::int16_t>(
        toInteger(text, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

double toDouble(TextView text)
{
    const TextView t = platform::trimmed(text);
    if (!isDecimalNumber(t))
        throw Failure(fn::TypeMismatch, platform::toUtf8(text));
    // ASCII by now. from_chars reads the C locale's form whatever the
    // process's locale, takes no "+", and fails on a result outside the type
    // (overflow, and underflow to zero from a value that is not zero).
    std::string ascii(t.begin(), t.end());
    const char *begin = ascii.data();
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto [end, error] = std::from_chars(begin, ascii.data() + ascii.size(), value);
    if (error != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value))
        throw Failure(fn::Overflow, platform::toUtf8(text));
    return value;
}

} // namespace common
