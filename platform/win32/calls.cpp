#include "platform/win32/calls.h"

namespace platform::win32 {

HANDLE createFile(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // Failure comes back as INVALID_HANDLE_VALUE, not as null.
    return ::CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}

BOOL getCommState(HANDLE port, DCB *dcb)
{
    return ::GetCommState(port, dcb);
}

BOOL setCommState(HANDLE port, DCB *dcb)
{
    return ::SetCommState(port, dcb);
}

BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts)
{
    return ::SetCommTimeouts(port, timeouts);
}

BOOL writeFile(HANDLE port, const void *bytes, DWORD size, DWORD *written)
{
    // Without an OVERLAPPED, written must not be null and the port must be opened without
    // FILE_FLAG_OVERLAPPED.
    return ::WriteFile(port, bytes, size, written, nullptr);
}

BOOL purgeComm(HANDLE port, DWORD flags)
{
    return ::PurgeComm(port, flags);
}

BOOL closeHandle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

BOOL getFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION *information)
{
    return ::GetFileInformationByHandle(file, information);
}

int messageBox(HWND owner, LPCWSTR text, LPCWSTR title, UINT type)
{
    // Zero means that no box was shown.
    return ::MessageBoxW(owner, text, title, type);
}

} // namespace platform::win32
