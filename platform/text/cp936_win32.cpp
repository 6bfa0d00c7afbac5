// Code page 936 by the system's own tables (MultiByteToWideChar and back).
// A byte that is no character of the code page survives a read and a rewrite
// unchanged, as the lone surrogate U+DC00 + byte.
#include "platform/text/cp936.h"

#include "platform/text/cp936_system.h"

#include "platform/text/missing_piece.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace platform {

namespace {

constexpr UINT kCodePage = 936;
// The text of `bytes`, or empty when they hold a sequence that is no character.
Text decodeStrict(BytesView bytes)
{
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n);
    return Text(wide.begin(), wide.end());
}

// The bytes of `text`, or empty when a character has none of its own (the
// system would put a best fit or a default character in its place).
Bytes encodeStrict(TextView text)
{
    const std::wstring wide(text.begin(), text.end());
    const int size = static_cast<int>(wide.size());
    BOOL defaulted = FALSE;
    const int n =
        ::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &defaulted);
    if (n <= 0 || defaulted)
        return {};
    Bytes bytes(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), n, nullptr, nullptr);
    return bytes;
}

bool hasEscapes(TextView text)
{
    return std::any_of(text.begin(), text.end(), isByteEscape);
}

} // namespace

namespace detail {

bool decodeWhole(BytesView bytes, Text &text)
{
    text = decodeStrict(bytes);
    return !text.empty() && !hasEscapes(text) && encodeStrict(text) == bytes;
}

char16_t characterOf(BytesView bytes)
{
    const Text c = decodeStrict(bytes);
    if (c.size() != 1 || isByteEscape(c[0]) || encodeStrict(c) != bytes)
        return 0;
    return c[0];
}

void encodeRun(TextView run, Bytes &out)
{
    if (run.empty())
        return;
    const std::wstring wide(run.begin(), run.end());
    const int size = static_cast<int>(wide.size());
    const int n =
        ::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
    // Only a system without code page 936 refuses a run: a character it lacks
    // becomes the default one.
    if (n <= 0)
        throw MissingPiece(u"代码页 936 的转换（WideCharToMultiByte）",
                           "system error " + std::to_string(::GetLastError()));
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data() + at, n, nullptr, nullptr);
}

} // namespace detail

Text lowerCase(TextView text)
{
    if (isAscii(text))
        return asciiLower(text);
    std::wstring wide(text.begin(), text.end());
    if (!wide.empty()) {
        const int size = static_cast<int>(wide.size());
        std::wstring lowered(wide.size(), L'\0');
        // Unit for unit, by the invariant rules, so that the escapes stay.
        if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size, lowered.data(), size, nullptr,
                            nullptr, 0) == size)
            wide = lowered;
    }
    return Text(wide.begin(), wide.end());
}

} // namespace platform
