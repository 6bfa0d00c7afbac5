#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// The name of a mutex that stands for the file or folder `path`: `prefix`
// followed by a 64-bit FNV-1a hash of the lowered path, since file names on
// Windows ignore case and a mutex name may hold no backslash after its
// namespace.
std::wstring mutexNameFor(std::wstring_view prefix, std::wstring path);

} // namespace platform::win32
