// WorkTime's conversion to a double-precision number, read by the core
// without Qt and whatever the process's locale: a decimal number with an
// optional sign, fraction and exponent, blanks around it trimmed, reads as its
// value; any other text (the empty one included) fails with 13; a number the
// type cannot hold, too large or so small that it would be read as zero,
// fails with 6.
#include "common/conversions.h"

#include "platform/failure/failure.h"
#include "platform/text/text.h"

#include "support/failure_of.h"
#include "support/named_rows.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using alarmtest::PrintTo;
namespace fn = platform::failure_number;

struct WorkTimeCase
{
    const char *name;
    platform::Text text;
    std::optional<double> value;                        // when it reads
    std::optional<std::int32_t> failure = std::nullopt; // when it fails
};

class WorkTimeConversion : public ::testing::TestWithParam<WorkTimeCase>
{
};

TEST_P(WorkTimeConversion, ReadsTheValueOrFailsWithItsNumber)
{
    const WorkTimeCase &c = GetParam();
    std::optional<double> value;
    const std::optional<std::int32_t> failure = alarmtest::failureOf([&] { value = common::toDouble(c.text); });
    EXPECT_EQ(failure, c.failure);
    if (!failure) {
        EXPECT_EQ(value, c.value);
    }
}

WorkTimeCase reads(const char *name, const platform::Text &text, double value)
{
    return {.name = name, .text = text, .value = value};
}

WorkTimeCase fails(const char *name, const platform::Text &text, std::int32_t failure)
{
    return {.name = name, .text = text, .value = std::nullopt, .failure = failure};
}

constexpr double kLargest = std::numeric_limits<double>::max();         // 1.7976931348623157e308
constexpr double kSmallest = std::numeric_limits<double>::denorm_min(); // 4.94e-324

INSTANTIATE_TEST_SUITE_P(
    Texts, WorkTimeConversion,
    ::testing::Values(
        reads("Digits", u"5", 5), reads("BlanksAround", u" 5 ", 5), reads("Plus", u"+1", 1),
        reads("MinusZero", u"-0", 0), reads("TrailingPoint", u"5.", 5), reads("LeadingPoint", u".5", 0.5),
        reads("Fraction", u"0.25", 0.25), reads("LeadingZeros", u"00012", 12), reads("UpperExponent", u"1E5", 100000),
        reads("SignedExponent", u"1e+3", 1000), reads("NegativeExponent", u"2.5e-3", 0.0025),
        reads("MinusPointExponent", u"-.5e3", -500), reads("Large", u"1e308", 1e308),
        reads("Largest", u"1.7976931348623157e308", kLargest), reads("Subnormal", u"1e-320", 1e-320),
        reads("Smallest", u"4.9e-324", kSmallest), reads("ZeroWithHugeExponent", u"0e-999", 0),
        reads("ZeroFractionWithHugeExponent", u"0.000e-500", 0),
        // Blanks beyond ASCII are trimmed too: ideographic, no-break, paragraph separator.
        reads("IdeographicBlanks", u"\u30002.5\u3000", 2.5), reads("OtherBlanks", u"\u00A01e2\u2029", 100),

        fails("PastLargest", u"1.7976931348623159e308", fn::Overflow), fails("HugeExponent", u"1e400", fn::Overflow),
        fails("NegativeHugeExponent", u"-1e400", fn::Overflow), fails("BelowHalfTheSmallest", u"2e-324", fn::Overflow),
        fails("TinyExponent", u"1e-400", fn::Overflow),

        fails("Empty", u"", fn::TypeMismatch), fails("BlankOnly", u" ", fn::TypeMismatch),
        fails("PointOnly", u".", fn::TypeMismatch), fails("ExponentOnly", u"e5", fn::TypeMismatch),
        fails("ExponentWithoutDigits", u"1e", fn::TypeMismatch),
        fails("ExponentSignWithoutDigits", u"1e+", fn::TypeMismatch), fails("CommaForPoint", u"5,5", fn::TypeMismatch),
        fails("TwoPoints", u"1.2.3", fn::TypeMismatch), fails("Hexadecimal", u"0x10", fn::TypeMismatch),
        fails("Infinity", u"inf", fn::TypeMismatch), fails("NotANumber", u"nan", fn::TypeMismatch),
        fails("BlankInside", u"1 2", fn::TypeMismatch), fails("TwoMinus", u"--1", fn::TypeMismatch),
        fails("PlusMinus", u"+-1", fn::TypeMismatch), fails("LetterAfter", u"5d", fn::TypeMismatch)),
    alarmtest::rowName);

} // namespace
