// The setting conversions against Qt's reading of the same texts: WorkTime is
// read by the core, without Qt, and must mean what the C locale of Qt makes
// of it, overflow and underflow included.
#include "common/conversions.h"

#include "platform/failure/failure.h"
#include "platform/text/text.h"

#include "support/failure_of.h"

#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

namespace fn = platform::failure_number;

// What a decimal text means to Qt: its value, or the failure number.
struct Reading
{
    std::optional<double> value;
    std::optional<std::int32_t> failure;
};

Reading byQt(const platform::Text &core)
{
    const QString text = QString::fromStdU16String(core);
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return {std::nullopt, fn::TypeMismatch};
    bool ok = false;
    const double value = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(value))
        return {std::nullopt, fn::Overflow};
    return {value, std::nullopt};
}

Reading byCore(const platform::Text &text)
{
    Reading r;
    r.failure = alarmtest::failureOf([&] { r.value = common::toDouble(text); });
    if (r.failure)
        r.value.reset();
    return r;
}

TEST(WorkTimeConversion, ReadsEveryTextAsQtsCLocaleDoes)
{
    const char *const texts[] = {
        "5",
        " 5 ",
        "+1",
        "-0",
        "5.",
        ".5",
        "0.25",
        "00012",
        "1E5",
        "1e+3",
        "2.5e-3",
        "-.5e3",
        "1e308",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "1e400",
        "-1e400",
        "4.9e-324",
        "1e-320",
        "2e-324",
        "1e-400",
        "0e-999",
        "0.000e-500",
        "",
        " ",
        ".",
        "e5",
        "1e",
        "1e+",
        "5,5",
        "1.2.3",
        "0x10",
        "inf",
        "nan",
        "1 2",
        "--1",
        "+-1",
        "5d",
    };
    for (const char *text : texts) {
        const platform::Text t = platform::fromAscii(text);
        const Reading expected = byQt(t);
        const Reading actual = byCore(t);
        EXPECT_EQ(actual.failure, expected.failure) << '"' << text << '"';
        EXPECT_EQ(actual.value, expected.value) << '"' << text << '"';
    }
    // Blanks beyond ASCII are trimmed as Qt trims them.
    for (const platform::Text &text : {platform::Text(u"\u30002.5\u3000"), platform::Text(u"\u00A01e2\u2029")}) {
        const std::string shown = QString::fromStdU16String(text).toStdString();
        EXPECT_EQ(byCore(text).value, byQt(text).value) << shown;
        EXPECT_TRUE(byCore(text).value.has_value()) << shown;
    }
}

} // namespace
