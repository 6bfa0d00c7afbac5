#include "fake_calls.h"

#include "platform/win32/calls.h"

#include <cstdint>
#include <string_view>

namespace fakewin32 {

namespace {

Script &script()
{
    static Script s;
    return s;
}

// Any value that is no real handle and not INVALID_HANDLE_VALUE.
HANDLE const kPort = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x4242));

DCB &line()
{
    static DCB dcb{};
    return dcb;
}

} // namespace

// The line starts at 9600 baud and 8 bits, so a test can tell these settings from the ones a port
// asks for.
void reset(const Script &next)
{
    script() = next;
    record() = Record{};
    line() = DCB{};
    line().DCBlength = sizeof(DCB);
    line().BaudRate = 9600;
    line().ByteSize = 8;
}

Record &record()
{
    static Record r;
    return r;
}

} // namespace fakewin32

namespace platform::win32 {

using namespace fakewin32;

HANDLE createFile(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    record().opened.emplace_back(name);
    record().share = share;
    record().access = access;
    record().flags = flags;
    if (std::wstring_view(name).substr(0, 4) != L"\\\\.\\") {
        if (script().fileOpenError != 0) {
            ::SetLastError(script().fileOpenError);
            return INVALID_HANDLE_VALUE;
        }
        return ::CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
    }
    if (script().openError != 0) {
        ::SetLastError(script().openError);
        return INVALID_HANDLE_VALUE;
    }
    ++record().openHandles;
    return kPort;
}

BOOL getCommState(HANDLE, DCB *dcb)
{
    *dcb = line();
    return TRUE;
}

BOOL setCommState(HANDLE, DCB *dcb)
{
    record().states.push_back(*dcb);
    // The DCB is already recorded, so size 1 means the first call since the reset. Later calls
    // succeed even when setupError is set.
    if (record().states.size() == 1 && script().setupError != 0) {
        ::SetLastError(script().setupError);
        return FALSE;
    }
    line() = *dcb;
    return TRUE;
}

BOOL setCommTimeouts(HANDLE, COMMTIMEOUTS *timeouts)
{
    record().timeouts.push_back(*timeouts);
    return TRUE;
}

// With writeTakes 4 and 9 bytes given, it reports 4 written and still returns TRUE.
BOOL writeFile(HANDLE, const void *bytes, DWORD size, DWORD *written)
{
    record().writes.emplace_back(static_cast<const char *>(bytes), size);
    if (script().writeError != 0) {
        *written = 0;
        ::SetLastError(script().writeError);
        return FALSE;
    }
    *written = script().writeTakes < 0 ? size : static_cast<DWORD>(script().writeTakes);
    return TRUE;
}

BOOL purgeComm(HANDLE, DWORD flags)
{
    record().purges.push_back(flags);
    return TRUE;
}

BOOL closeHandle(HANDLE handle)
{
    if (handle != kPort)
        return ::CloseHandle(handle);
    --record().openHandles;
    return TRUE;
}

BOOL getFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION *information)
{
    if (!::GetFileInformationByHandle(file, information))
        return FALSE;
    information->dwFileAttributes |= script().fileAttributes;
    return TRUE;
}

int messageBox(HWND, LPCWSTR text, LPCWSTR title, UINT type)
{
    record().boxes.push_back({text, title, type});
    return script().boxResult;
}

} // namespace platform::win32
