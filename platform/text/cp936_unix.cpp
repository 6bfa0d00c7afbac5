#include "platform/text/cp936.h"

#include "platform/text/cp936_system.h"

#include "platform/text/missing_piece.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <cwctype>

#include <iconv.h>
#include <locale.h>

namespace platform {

namespace {

constexpr const char *kCodePage = "CP936";
// Text's units in the machine's own order.
constexpr const char *kUnits = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// The two conversions, opened once per process on first use. The code page is
// stateless, so a conversion is reset only after an error.
struct Codec
{
    iconv_t decode = kNoConversion;
    iconv_t encode = kNoConversion;
    int error = 0; // why they could not be opened
};

const Codec &codec()
{
    static const Codec opened = [] {
        Codec c;
        c.decode = ::iconv_open(kUnits, kCodePage);
        if (c.decode != kNoConversion)
            c.encode = ::iconv_open(kCodePage, kUnits);
        if (c.encode == kNoConversion)
            c.error = errno;
        return c;
    }();
    if (opened.encode == kNoConversion)
        throw MissingPiece(u"代码页 936 的转换（iconv CP936）", std::strerror(opened.error));
    return opened;
}

void reset(iconv_t cd)
{
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
}

// Converts all of `in` (decode: bytes to units) into `out`, which is made
// large enough for it; false at the first byte that is no character.
bool decodeAll(BytesView in, Text &out)
{
    const iconv_t cd = codec().decode;
    out.resize(in.size()); // a character takes at least one byte
    char *from = const_cast<char *>(in.data());
    std::size_t fromLeft = in.size();
    char *to = reinterpret_cast<char *>(out.data());
    std::size_t toLeft = out.size() * sizeof(char16_t);
    const bool whole = ::iconv(cd, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1) && fromLeft == 0;
    if (!whole)
        reset(cd);
    out.resize(out.size() - toLeft / sizeof(char16_t));
    return whole;
}

// The locale whose case mapping lowers text beyond ASCII, loaded once.
locale_t caseLocale()
{
    static int error = 0;
    static const locale_t loaded = [] {
        const locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr))
            error = errno;
        return l;
    }();
    if (loaded == static_cast<locale_t>(nullptr))
        throw MissingPiece(u"C 库的 C.UTF-8 区域设置（小写转换）", std::strerror(error));
    return loaded;
}

} // namespace

namespace detail {

void encodeRun(TextView in, Bytes &out)
{
    const iconv_t cd = codec().encode;
    char *from = reinterpret_cast<char *>(const_cast<char16_t *>(in.data()));
    std::size_t fromLeft = in.size() * sizeof(char16_t);
    char buffer[1024];
    while (fromLeft > 0) {
        char *to = buffer;
        std::size_t toLeft = sizeof buffer;
        const std::size_t r = ::iconv(cd, &from, &fromLeft, &to, &toLeft);
        const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (error == EILSEQ || error == EINVAL) {
            reset(cd);
            // One "?" a character: a pair of surrogates is one.
            const auto *unit = reinterpret_cast<const char16_t *>(from);
            const std::size_t left = fromLeft / sizeof(char16_t);
            std::size_t units = 0;
            nextCharacter(TextView(unit, left), units);
            const std::size_t skip = units * sizeof(char16_t);
            out += '?';
            from += skip;
            fromLeft -= skip;
        }
    }
}

bool decodeWhole(BytesView bytes, Text &text)
{
    if (!decodeAll(bytes, text))
        return false;
    Bytes back;
    encodeRun(text, back);
    return back == bytes;
}

char16_t characterOf(BytesView bytes)
{
    Text unit;
    if (!decodeAll(bytes, unit) || unit.size() != 1)
        return 0;
    Bytes back;
    encodeRun(unit, back);
    return back == bytes ? unit[0] : 0;
}

} // namespace detail

Text lowerCase(TextView text)
{
    if (isAscii(text))
        return asciiLower(text);
    const locale_t locale = caseLocale();
    Text lowered;
    lowered.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = nextCharacter(text, i);
        // A lone surrogate (an escaped byte) stays as it is.
        appendCharacter(lowered,
                        isSurrogate(c) ? c : static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale)));
    }
    return lowered;
}

} // namespace platform
