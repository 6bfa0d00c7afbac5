// Code page 936 on the system's own tables, under Wine: every byte and every
// pair of bytes survives a read and a rewrite unchanged, and what is a
// character reads as that character.
#include "platform/text/cp936.h"

#include <gtest/gtest.h>

namespace {

using platform::decodeCp936;
using platform::encodeCp936;

TEST(Cp936, every_byte_and_pair_survives_a_read_and_a_rewrite)
{
    int failures = 0;
    for (int first = 0; first < 256; ++first) {
        const std::string one(1, static_cast<char>(first));
        if (encodeCp936(decodeCp936(one)) != one && ++failures < 5)
            ADD_FAILURE() << "byte " << first;
        for (int second = 0; second < 256; ++second) {
            // Between ASCII, so that the pair is read as it stands.
            const std::string bytes = std::string("a") + static_cast<char>(first) + static_cast<char>(second) + "z";
            if (encodeCp936(decodeCp936(bytes)) != bytes && ++failures < 5)
                ADD_FAILURE() << "pair " << first << " " << second;
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(Cp936, characters_read_as_themselves_and_other_bytes_as_escapes)
{
    struct Row
    {
        const char *bytes;
        std::u16string text;
    };
    for (const Row &row : {Row{"\xCB\xCE\xCC\xE5", u"宋体"}, Row{"[\xCF\xB5\xCD\xB3]", u"[系统]"}, Row{"\x80", u"€"},
                           Row{"\xFF", u"\xDCFF"},
                           Row{"\x81\x30", u"\xDC81"
                                           u"0"},
                           Row{"A\xCB", u"A\xDCCB"}}) {
        EXPECT_EQ(decodeCp936(row.bytes), row.text) << row.bytes;
        EXPECT_EQ(encodeCp936(row.text), row.bytes);
    }
}

// A byte escape writes its byte back for the whole byte range, as on Linux,
// also where no read makes one (ASCII bytes are read as themselves).
TEST(Cp936, every_byte_escape_writes_its_byte)
{
    for (int byte = 0; byte < 256; ++byte) {
        const std::u16string text(1, platform::escapedByte(static_cast<unsigned char>(byte)));
        EXPECT_EQ(encodeCp936(text), std::string(1, static_cast<char>(byte))) << "byte " << byte;
    }
}

TEST(Cp936, lowering_leaves_the_escapes_and_lowers_letters_beyond_ascii)
{
    EXPECT_EQ(platform::lowerCase(u"SYSTEM\xDCFF"), u"system\xDCFF");
    EXPECT_EQ(platform::lowerCase(u"ÄΣЖ宋"), u"äσж宋");
}

} // namespace
