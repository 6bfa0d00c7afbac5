// The previous-instance test on Win32: a named mutex in the session's own
// namespace (Local\), named after the program file. Another user's session
// neither sees nor holds it, and the system drops it with the process however
// the process ends.
#include "platform/process/instance.h"

#include "platform/process/program_folder.h"
#include "platform/win32/mutex_name.h"

#include <windows.h>

#include <string>
#include <utility>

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

// One name per program file: a copy elsewhere is another program.
std::wstring mutexName(std::wstring path)
{
    wchar_t full[MAX_PATH * 4];
    const DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
    if (n > 0 && n < MAX_PATH * 4)
        path.assign(full, n);
    return win32::mutexNameFor(L"Local\\korvane-alarm-", std::move(path));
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
    const Text file = fromUtf8(programFile());
    if (file.empty())
        return false;
    s.mutex = ::CreateMutexW(nullptr, FALSE, mutexName(std::wstring(file.begin(), file.end())).c_str());
    // Where no mutex can be had the test answers that no other instance runs,
    // and the port keeps runs apart.
    s.other = s.mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    return s.other;
}

} // namespace platform
