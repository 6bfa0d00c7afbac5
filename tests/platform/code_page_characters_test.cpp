// Every double-byte character of code page 936 counts as one character of a
// text file, whether the system's tables map it or not (user-defined ones,
// say), on Linux and on Windows alike: built into the tests of both.
#include "platform/files/text_file.h"
#include "platform/text/cp936.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool isTrail(int b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

TEST(CodePageCharacters, EveryLeadAndTrailByteIsOneCharacterOfATextFile)
{
    int failures = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0; trail <= 0xFF; ++trail) {
            if (!isTrail(trail))
                continue;
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            platform::TextFile file;
            file.openText(platform::decodeCp936("x" + pair + "=y"));
            const bool one = file.readChars(1) == u"x" && platform::encodeCp936(file.readChars(1)) == pair &&
                             file.readChar() == u"=" && file.readChar() == u"y" && file.atEnd();
            if (!one && ++failures <= 5)
                ADD_FAILURE() << "pair " << std::hex << lead << " " << trail;
        }
    }
    EXPECT_EQ(failures, 0);
}

// A lead byte without a trail byte is one character of its own, and the byte
// after it another.
TEST(CodePageCharacters, ALeadByteWithoutATrailByteIsOneCharacter)
{
    for (const std::string &bytes : {std::string("\x81\x30"), std::string("\xAA\xFF"), std::string("\xFE\x7F")}) {
        platform::TextFile file;
        file.openText(platform::decodeCp936(bytes));
        EXPECT_EQ(platform::encodeCp936(file.readChars(1)), bytes.substr(0, 1));
        EXPECT_EQ(platform::encodeCp936(file.readChars(1)), bytes.substr(1, 1));
        EXPECT_TRUE(file.atEnd());
    }
}

} // namespace
