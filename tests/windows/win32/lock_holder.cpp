// Another process for the save tests, holding what a save could wait for:
//   lock-holder PARENT READY mutex NAME...  takes the named mutexes
//   lock-holder PARENT READY file PATH      locks PATH as a save locks its lock file
// Sets the event named READY once it holds them, then holds them until the
// test ends it or the process PARENT (the test) ends.
#include <windows.h>

#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 5)
        return 2;
    const HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)));
    const HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!parent || !ready)
        return 3;
    std::vector<HANDLE> held;
    if (std::wcscmp(argv[3], L"mutex") == 0) {
        // Two names may be one mutex (Wine's Global\ and Local\ of one
        // session): taken twice, it is held all the same.
        for (int i = 4; i < argc; ++i) {
            const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, argv[i]);
            if (!mutex || ::WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0)
                return 4;
            held.push_back(mutex);
        }
    } else if (std::wcscmp(argv[3], L"file") == 0) {
        const HANDLE file = ::CreateFileW(argv[4], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED at{};
        if (file == INVALID_HANDLE_VALUE || !::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
            return 4;
        held.push_back(file);
    } else {
        return 2;
    }
    ::SetEvent(ready);
    ::WaitForSingleObject(parent, INFINITE);
    return 0;
}
