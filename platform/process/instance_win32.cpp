// The previous-instance test on Win32: a named mutex in the session's own
// namespace (Local\), named after the program file. Another user's session
// neither sees nor holds it, and the system drops it with the process however
// the process ends.
#include "platform/process/instance.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

struct InstanceState
{
    bool tested = false;
    bool other = false;
    HANDLE mutex = nullptr; // held until the process ends
};

InstanceState &state()
{
    static InstanceState s;
    return s;
}

// The program file's full path, as the system names it.
std::wstring runningProgramFile()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// One name per program file: a copy elsewhere is another program. File names
// on Windows ignore case, so the path is lowered first; a 64-bit FNV-1a hash
// keeps the name short and free of backslashes.
std::wstring mutexName(std::wstring path)
{
    wchar_t full[MAX_PATH * 4];
    const DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    if (n > 0 && n < MAX_PATH * 4)
        path.assign(full, n);
    ::CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    unsigned long long hash = 14695981039346656037ull;
    for (const wchar_t c : path) {
        hash ^= static_cast<unsigned short>(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    ::wsprintfW(name, L"Local\\korvane-alarm-%08x%08x", static_cast<unsigned>(hash >> 32),
                static_cast<unsigned>(hash));
    return name;
}

} // namespace

Text instanceLockPath(TextView programFile)
{
    if (programFile.empty())
        return {};
    const std::wstring name = mutexName(std::wstring(programFile.begin(), programFile.end()));
    return Text(name.begin(), name.end());
}

bool previousInstanceRunning()
{
    auto &s = state();
    if (s.tested)
        return s.other;
    s.tested = true;
    const std::wstring file = runningProgramFile();
    if (file.empty())
        return false;
    s.mutex = ::CreateMutexW(nullptr, FALSE, mutexName(file).c_str());
    // Where no mutex can be had the test answers that no other instance runs,
    // and the port keeps runs apart.
    s.other = s.mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    return s.other;
}

} // namespace platform
