#include "platform/files/native_path.h"

#include "support/named_rows.h"

#include <gtest/gtest.h>

namespace {

using platform::nativePath;
using platform::pathFromNative;

struct PathRow
{
    const char *name;
    platform::Bytes bytes;
};

class NativePath : public ::testing::TestWithParam<PathRow>
{
};

// Every name the system can hand out comes back as the same bytes.
TEST_P(NativePath, GoesBackToTheSameBytes)
{
    const platform::Bytes &bytes = GetParam().bytes;
    EXPECT_EQ(nativePath(pathFromNative(bytes)), bytes);
}

INSTANTIATE_TEST_SUITE_P(Names, NativePath,
                         ::testing::Values(PathRow{.name = "Ascii", .bytes = "/opt/korvane-alarm"},
                                           PathRow{.name = "Utf8Chinese",
                                                   .bytes = "/home/op/\xe6\x8a\xa5\xe8\xad\xa6\xe5\x99\xa8"},
                                           // 报警器 in GBK, as an archive from the other system unpacks it
                                           PathRow{.name = "Gbk", .bytes = "/home/op/\xb1\xa8\xbe\xaf\xc6\xf7/Set.ini"},
                                           PathRow{.name = "LoneContinuation", .bytes = "/a\x80z"},
                                           PathRow{.name = "Truncated", .bytes = "/a\xe6\x8a"},
                                           PathRow{.name = "Overlong", .bytes = "/a\xc0\xaf"},
                                           PathRow{.name = "EncodedSurrogate", .bytes = "/a\xed\xb3\x80"},
                                           PathRow{.name = "AllHighBytes", .bytes = "\xff\xfe\xfd\xf5"},
                                           // Beyond U+FFFF, whose second halves lie in the escapes' range:
                                           // 𠀀 (U+20000, D840 DC00) and U+30C3A (D883 DC3A, as ':').
                                           PathRow{.name = "ExtensionBCharacter", .bytes = "/home/op/\xf0\xa0\x80\x80"},
                                           PathRow{.name = "PlaneThreeCharacter", .bytes = "/a\xf0\xb0\xb0\xba b"},
                                           PathRow{.name = "PairThenEscape", .bytes = "/a\xf0\xa0\x80\x80\xff"}),
                         alarmtest::rowName);

TEST(NativePathText, ValidUtf8IsPlainTextAndOthersAreEscaped)
{
    EXPECT_EQ(pathFromNative("/home/op/\xe6\x8a\xa5"), u"/home/op/报");
    const platform::Text gbk = pathFromNative("/x/\xb1\xa8");
    ASSERT_EQ(gbk.size(), 5u);
    EXPECT_EQ(gbk.at(3), 0xDCB1);
    EXPECT_EQ(gbk.at(4), 0xDCA8);
    // A text the program built itself is UTF-8 on the way out.
    EXPECT_EQ(nativePath(u"/x/报/Set.ini"), platform::Bytes("/x/\xe6\x8a\xa5/Set.ini"));
    // A character beyond U+FFFF is one character, never a '?' and an escaped byte.
    EXPECT_EQ(nativePath(u"/x/\U00020000"), platform::Bytes("/x/\xf0\xa0\x80\x80"));
}

} // namespace
