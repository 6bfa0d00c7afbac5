/*
 * Turns a path into a name of fixed length, the prefix and 16 hex digits, the same for spellings
 * that differ only in case.
 */
#include "platform/win32/mutex_name.h"

#include <windows.h>

namespace platform::win32 {

std::wstring mutexNameFor(std::wstring_view prefix, std::wstring path)
{
    ::CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    unsigned long long hash = 14695981039346656037ull;
    for (const wchar_t c : path) {
        // Each round takes a whole UTF-16 unit, not a byte.
        hash ^= static_cast<unsigned short>(c);
        hash *= 1099511628211ull;
    }
    wchar_t digits[32];
    ::wsprintfW(digits, L"%08x%08x", static_cast<unsigned>(hash >> 32), static_cast<unsigned>(hash));
    return std::wstring(prefix) + digits;
}

} // namespace platform::win32
