// The save as one transaction on Win32: the new content goes into a new file
// beside the old one, is flushed to the disk, and takes the old one's place in
// one step, so Set.ini holds the old or the new content whatever fails.
#include "platform/files/settings_save.h"

#include "platform/failure/failure.h"
#include "platform/failure/system_error.h"
#include "platform/win32/calls.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <thread>

namespace platform {

namespace {

namespace fn = failure_number;
using namespace std::chrono_literals;

std::wstring wide(TextView text)
{
    return std::wstring(text.begin(), text.end());
}

std::string describe(const std::wstring &name, const char *what, DWORD error = 0)
{
    std::string text = toUtf8(Text(name.begin(), name.end())) + ": " + what;
    if (error != 0)
        text += ": system error " + std::to_string(error);
    return text;
}

[[noreturn]] void fail(const std::wstring &name, const char *what, DWORD error = ::GetLastError())
{
    throw Failure(failureForSystemError(static_cast<int>(error), SystemStage::File), describe(name, what, error));
}

struct Handle
{
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            ::CloseHandle(h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

constexpr auto kLockRetry = 10ms;

// Saves of one folder take turns at a byte-range lock on the lock file
// kSaveLockName there, which the system drops with the process however it
// ends. Only those who may save can open the file for writing, so nobody
// else can hold every save (anyone may create a mutex's name and hold it).
// It is opened through win32/calls.h, where the tests put a fake for what
// Wine cannot make: a reparse point, a file its user may not write.
class SaveLock
{
public:
    SaveLock(const std::wstring &folder, std::chrono::milliseconds bound)
    {
        const std::string_view lockName = kSaveLockName;
        const std::wstring name = folder + L"\\" + std::wstring(lockName.begin(), lockName.end());
        const auto deadline = std::chrono::steady_clock::now() + bound;
        // Without FILE_SHARE_DELETE: while a saver has it open, nobody
        // renames or removes it, so all savers lock the same file.
        for (;;) {
            m_file = win32::createFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
            if (m_file != INVALID_HANDLE_VALUE)
                break;
            // Somebody opened it without sharing: wait for that as for a
            // saver. No right to write it (or a folder in its place) fails
            // at once, as for a read-only Set.ini.
            const DWORD error = ::GetLastError();
            if (error != ERROR_SHARING_VIOLATION)
                fail(name, "cannot open", error);
            if (std::chrono::steady_clock::now() >= deadline)
                throw Failure(fn::PermissionDenied, describe(name, "another program holds the lock"));
            std::this_thread::sleep_for(kLockRetry);
        }
        try {
            // A link is never followed: it could lead the saves to a file
            // that those who may not save can open.
            BY_HANDLE_FILE_INFORMATION information{};
            if (!win32::getFileInformationByHandle(m_file, &information))
                fail(name, "cannot look at");
            if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                throw Failure(fn::PermissionDenied, describe(name, "is a reparse point"));
            if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(m_file) != FILE_TYPE_DISK)
                throw Failure(fn::PermissionDenied, describe(name, "is no regular file"));
            for (;;) {
                OVERLAPPED at{};
                if (::LockFileEx(m_file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
                    break;
                const DWORD error = ::GetLastError();
                if (error != ERROR_LOCK_VIOLATION)
                    fail(name, "cannot lock", error);
                if (std::chrono::steady_clock::now() >= deadline)
                    throw Failure(fn::PermissionDenied, describe(name, "another save holds the lock"));
                std::this_thread::sleep_for(kLockRetry);
            }
        } catch (...) {
            win32::closeHandle(m_file);
            throw;
        }
    }
    ~SaveLock()
    {
        OVERLAPPED at{};
        ::UnlockFileEx(m_file, 0, 1, 0, &at);
        win32::closeHandle(m_file);
    }
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

Bytes readAll(const std::wstring &name)
{
    // Shared for delete too: a reader never keeps a save from replacing the file.
    Handle file(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE)
        fail(name, "cannot open");
    // A pipe or a device (CON, COM1) is never waited on.
    if (::GetFileType(file.h) != FILE_TYPE_DISK)
        throw Failure(fn::PathFileAccessError, describe(name, "is no regular file"));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.h, &size) || static_cast<unsigned long long>(size.QuadPart) > kSettingsSizeLimit)
        throw Failure(fn::PathFileAccessError, describe(name, "is too large for a settings file"));
    Bytes bytes;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.h, buffer, sizeof buffer, &n, nullptr))
            fail(name, "cannot read");
        if (n == 0)
            return bytes;
        if (bytes.size() + n > kSettingsSizeLimit)
            throw Failure(fn::PathFileAccessError, describe(name, "grew too large"));
        bytes.append(buffer, n);
    }
}

const wchar_t kTempPrefix[] = L".korvane-save-";

// What killed saves left of their own; under the lock none is in use.
void removeLeftovers(const std::wstring &folder)
{
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + L"\\" + kTempPrefix + L"*";
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ::DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// A new file beside the target, created exclusively, holding `bytes` on the disk.
std::wstring writeNew(const std::wstring &folder, const Bytes &bytes)
{
    for (int attempt = 0;; ++attempt) {
        wchar_t unique[32];
        ::wsprintfW(unique, L"%lu-%lu-%d", ::GetCurrentProcessId(), ::GetTickCount(), attempt);
        const std::wstring name = folder + L"\\" + kTempPrefix + unique;
        Handle file(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.h == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS && attempt < 100)
                continue;
            fail(name, "cannot create", error);
        }
        try {
            DWORD written = 0;
            if (!bytes.empty() &&
                (!::WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                 written != bytes.size()))
                fail(name, "cannot write");
            if (!::FlushFileBuffers(file.h))
                fail(name, "cannot flush");
        } catch (...) {
            ::CloseHandle(file.h);
            file.h = INVALID_HANDLE_VALUE;
            ::DeleteFileW(name.c_str());
            throw;
        }
        return name;
    }
}

// `fresh` takes the place of `target`; ReplaceFileW keeps the target's
// attributes and security, MoveFileExW serves where there is no target yet.
void putInPlace(const std::wstring &fresh, const std::wstring &target)
{
    if (::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ::ReplaceFileW(target.c_str(), fresh.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return;
    if (::MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return;
    const DWORD error = ::GetLastError();
    ::DeleteFileW(fresh.c_str());
    fail(target, "cannot be replaced", error);
}

} // namespace

Bytes readSettingsFile(TextView path)
{
    return readAll(wide(path));
}

void replaceSettingsFile(TextView path, TextView copyName, const std::function<Bytes(const Bytes &)> &edit,
                         std::chrono::milliseconds lockWait)
{
    std::wstring file = wide(path);
    for (wchar_t &c : file)
        if (c == L'/')
            c = L'\\';
    const std::size_t slash = file.rfind(L'\\');
    const std::wstring folder = slash == std::wstring::npos ? L"." : file.substr(0, slash == 0 ? 1 : slash);

    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        fail(file, "cannot be found");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        throw Failure(fn::PathFileAccessError, describe(file, "names a folder"));
    // A read-only Set.ini is never rewritten.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        throw Failure(fn::PermissionDenied, describe(file, "is read-only"));

    const SaveLock lock(folder, lockWait);
    removeLeftovers(folder);
    const Bytes next = edit(readAll(file));
    putInPlace(writeNew(folder, next), folder + L"\\" + wide(copyName));
    putInPlace(writeNew(folder, next), file);
}

} // namespace platform
