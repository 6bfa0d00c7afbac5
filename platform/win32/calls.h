#pragma once

// The Win32 calls of the serial line, the boxes and the saves' lock, by the
// system's own signatures. Production links calls.cpp, which hands each
// one to the system; the tests of what Wine cannot show (a port another
// program holds, a line that refuses its modem settings, no desktop for a
// box, a lock file that is a reparse point or that its user may not write)
// link a fake in its place.

#include <windows.h>

namespace platform::win32 {

HANDLE createFile(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL getCommState(HANDLE port, DCB *dcb);
BOOL setCommState(HANDLE port, DCB *dcb);
BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts);
BOOL writeFile(HANDLE port, const void *bytes, DWORD size, DWORD *written);
BOOL purgeComm(HANDLE port, DWORD flags);
BOOL closeHandle(HANDLE handle);
BOOL getFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION *information);
int messageBox(HWND owner, LPCWSTR text, LPCWSTR title, UINT type);

} // namespace platform::win32
