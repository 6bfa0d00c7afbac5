// The save as one transaction on Win32: the new content goes into a new file
// beside the old one, is flushed to the disk, and takes the old one's place in
// one step, so Set.ini holds the old or the new content whatever fails.
#include "platform/files/settings_save.h"

#include "platform/failure/failure.h"
#include "platform/failure/system_error.h"
#include "platform/win32/mutex_name.h"

#include <windows.h>

#include <string>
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

// Saves of one folder take turns by a mutex named after the folder. The
// system hands it on when its holder ends, however it ends. Global, so that
// operators in two sessions of one machine also take turns.
class FolderLock
{
public:
    FolderLock(const std::wstring &folder, std::chrono::milliseconds bound)
    {
        const std::wstring_view global = L"Global\\";
        const std::wstring name = win32::mutexNameFor(std::wstring(global) + L"korvane-save-", folder);
        m_mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
        if (!m_mutex)
            m_mutex = ::CreateMutexW(nullptr, FALSE, name.c_str() + global.size()); // Local\ where Global\ is refused
        if (!m_mutex)
            fail(folder, "cannot lock the folder");
        const DWORD got = ::WaitForSingleObject(m_mutex, static_cast<DWORD>(bound.count()));
        if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
            ::CloseHandle(m_mutex);
            throw Failure(fn::PermissionDenied, describe(folder, "another save holds the folder"));
        }
    }
    ~FolderLock()
    {
        ::ReleaseMutex(m_mutex);
        ::CloseHandle(m_mutex);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    HANDLE m_mutex = nullptr;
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

    const FolderLock lock(folder, lockWait);
    removeLeftovers(folder);
    const Bytes next = edit(readAll(file));
    putInPlace(writeNew(folder, next), folder + L"\\" + wide(copyName));
    putInPlace(writeNew(folder, next), file);
}

} // namespace platform
