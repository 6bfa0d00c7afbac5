#include "platform/process/startup.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace platform {

void loadLibrariesFromSystemOnly()
{
    // Also what the system's own libraries load on the program's behalf
    // (a box's theme, the event log's pieces) by their default search.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The working folder leaves the search of any load that names its own.
    ::SetDllDirectoryW(L"");
}

namespace {

bool usable(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool writeConsole(HANDLE console, std::string_view utf8)
{
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode))
        return false;
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    DWORD written = 0;
    return ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

} // namespace

void writeAnswer(std::string_view utf8)
{
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!usable(out)) {
        // Started from a console without a redirection: the parent's console,
        // if it has one. A program started from Explorer has none, and the
        // answer is lost as on a closed standard output.
        if (!::AttachConsole(ATTACH_PARENT_PROCESS))
            return;
        out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE)
            return;
        ::SetStdHandle(STD_OUTPUT_HANDLE, out);
        std::freopen("CONOUT$", "w", stdout);
    }
    if (writeConsole(out, utf8))
        return;
    // A pipe or a file: the bytes as they are, through the C library's stream,
    // which holds the handle the program was given.
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

std::string shownPath(std::string_view path)
{
    std::string shown(path);
    for (char &c : shown) {
        if (c == '/')
            c = '\\';
    }
    return shown;
}

std::string systemLogPlace(std::string_view ident)
{
    // The Application event log, under the program's name as its source.
    const std::string name(ident);
    return "事件查看器 > Windows 日志 > 应用程序，来源 " + name +
           "\nEvent Viewer > Windows Logs > Application, source " + name + "\n";
}

} // namespace platform
