/*
 * Opens what the path names and asks the system for the final path of that handle; a failure of
 * either gives empty bytes.
 */
#include "platform/files/native_path.h"

#include <windows.h>

#include <string>

namespace platform {

Bytes canonicalPath(const Bytes &path)
{
    const Text name = fromUtf8(path);
    const std::wstring wide(name.begin(), name.end());
    // The file itself, links followed, as the system names it.
    const HANDLE file = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::wstring real(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()), VOLUME_NAME_DOS);
    // With too small a buffer the call returns the size needed, terminator included; on success,
    // the length without it. So n >= size asks for a second try.
    if (n >= real.size()) {
        real.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()), VOLUME_NAME_DOS);
    }
    ::CloseHandle(file);
    if (n == 0 || n >= real.size())
        return {};
    real.resize(n);
    // \\?\C:\a becomes C:\a.
    if (real.starts_with(L"\\\\?\\"))
        real.erase(0, 4);
    return toUtf8(Text(real.begin(), real.end()));
}

} // namespace platform
