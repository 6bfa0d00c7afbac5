#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace alarmtest {

// A row of a test table that carries its own name.
template <typename Row>
concept NamedRow = requires(const Row &row)
{
    std::string(row.name);
};

// Failure messages print a row by its name, not as bytes. gtest finds
// PrintTo next to the row's type: a test file brings it in with
// `using alarmtest::PrintTo;` in the namespace of its rows.
template <NamedRow Row> void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

// The row's name as the test's name:
// INSTANTIATE_TEST_SUITE_P(Rows, Suite, ::testing::ValuesIn(kRows), alarmtest::rowName);
struct RowName
{
    template <NamedRow Row> std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return std::string(info.param.name);
    }
};
inline constexpr RowName rowName{};

} // namespace alarmtest
