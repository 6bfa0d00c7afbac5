// The save as one transaction on Win32, on real files under Wine: the new
// content replaces Set.ini and System.tmp whole, a read-only Set.ini is never
// rewritten, what a killed save left is cleared, and a save that cannot get
// its turn at the lock file Set.ini.lock within the bound fails with 70 and
// changes nothing. Other processes are lock-holder.exe; what Wine cannot make
// (a reparse point, a lock its user may not write) comes from the fake calls.
#include "fake_calls.h"

#include "platform/failure/failure.h"
#include "platform/files/settings_save.h"
#include "platform/win32/mutex_name.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fn = platform::failure_number;

class Folder
{
public:
    Folder()
    {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        m_path = std::wstring(temp) + L"korvane-save-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++s_count);
        ::CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~Folder()
    {
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW((m_path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = m_path + L"\\" + found.cFileName;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    ::RemoveDirectoryW(name.c_str()); // fails for . and ..
                    continue;
                }
                ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(name.c_str());
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryW(m_path.c_str());
    }
    const std::wstring &path() const { return m_path; }
    std::wstring file(const wchar_t *name) const { return m_path + L"\\" + name; }
    platform::Text text(const wchar_t *name) const
    {
        const std::wstring path = file(name);
        return platform::Text(path.begin(), path.end());
    }
    void write(const wchar_t *name, const std::string &bytes) const
    {
        std::ofstream(std::filesystem::path(file(name)), std::ios::binary) << bytes;
    }
    std::optional<std::string> read(const wchar_t *name) const
    {
        std::ifstream in(std::filesystem::path(file(name)), std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    int count() const
    {
        int n = 0;
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW((m_path + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return 0;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                ++n;
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return n;
    }

private:
    static inline int s_count = 0;
    std::wstring m_path;
};

std::optional<std::int32_t> failureOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const platform::Failure &failure) {
        return failure.number();
    }
    return std::nullopt;
}

const std::string kOld = "[System]\r\nCom=COM1\r\n";
const std::string kNew = "[System]\r\nCom=COM2\r\n";

std::optional<std::int32_t> save(const Folder &folder, std::chrono::milliseconds bound = std::chrono::milliseconds(300))
{
    return failureOf([&] {
        platform::replaceSettingsFile(
            folder.text(L"Set.ini"), u"System.tmp", [](const platform::Bytes &) { return kNew; }, bound);
    });
}

// Another process (lock_holder.cpp) holding what `what` names, ended by its
// handle; it ends with this test program too.
class Holder
{
public:
    explicit Holder(const std::wstring &what)
    {
        const std::wstring me = std::to_wstring(::GetCurrentProcessId());
        const std::wstring readyName = L"Local\\korvane-save-test-ready-" + me + L"-" + std::to_wstring(++s_count);
        m_ready = ::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        wchar_t self[MAX_PATH];
        const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring program(self, n);
        program = program.substr(0, program.rfind(L'\\') + 1) + L"lock-holder.exe";
        std::wstring command = L"\"" + program + L"\" " + me + L" " + readyName + L" " + what;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &m_process))
            return;
        const HANDLE either[] = {m_ready, m_process.hProcess};
        m_holding = ::WaitForMultipleObjects(2, either, FALSE, 10000) == WAIT_OBJECT_0;
    }
    ~Holder()
    {
        end();
        if (m_process.hProcess) {
            ::CloseHandle(m_process.hThread);
            ::CloseHandle(m_process.hProcess);
        }
        ::CloseHandle(m_ready);
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    bool holding() const { return m_holding; }
    // Ends it as a crash would, without a chance to let go.
    void end()
    {
        if (m_process.hProcess && ::WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(m_process.hProcess, 1);
            ::WaitForSingleObject(m_process.hProcess, 10000);
        }
    }

private:
    static inline int s_count = 0;
    HANDLE m_ready = nullptr;
    PROCESS_INFORMATION m_process{};
    bool m_holding = false;
};

std::wstring quoted(const std::wstring &text)
{
    return L"\"" + text + L"\"";
}

TEST(SettingsSave, replaces_the_file_and_its_copy_whole_and_clears_what_a_killed_save_left)
{
    Folder folder;
    folder.write(L"Set.ini", kOld);
    folder.write(L".korvane-save-99-1-0", "half a file");
    platform::replaceSettingsFile(folder.text(L"Set.ini"), u"System.tmp", [](const platform::Bytes &old) {
        EXPECT_EQ(old, kOld);
        return kNew;
    });
    EXPECT_EQ(folder.read(L"Set.ini"), kNew);
    EXPECT_EQ(folder.read(L"System.tmp"), kNew);
    EXPECT_EQ(folder.count(), 3) << "only Set.ini, System.tmp and the saves' lock are left";
    EXPECT_EQ(folder.read(L"Set.ini.lock"), "") << "the lock is made, empty, beside Set.ini";
    EXPECT_EQ(platform::readSettingsFile(folder.text(L"Set.ini")), kNew);
}

TEST(SettingsSave, a_read_only_set_ini_is_never_rewritten)
{
    Folder folder;
    folder.write(L"Set.ini", kOld);
    ::SetFileAttributesW(folder.file(L"Set.ini").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(failureOf([&] {
                  platform::replaceSettingsFile(folder.text(L"Set.ini"), u"System.tmp",
                                                [](const platform::Bytes &) { return kNew; });
              }),
              fn::PermissionDenied);
    EXPECT_EQ(folder.read(L"Set.ini"), kOld);
    // No copy either: the refusal has to come before System.tmp is written.
    EXPECT_FALSE(folder.read(L"System.tmp"));
}

TEST(SettingsSave, a_save_that_cannot_get_its_turn_fails_with_70_and_changes_nothing)
{
    Folder folder;
    folder.write(L"Set.ini", kOld);
    // Another save holds the folder: it waits inside its edit until told.
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both events are manual-reset and start unset. "holding" tells the test that the other save
    // is inside its edit, "release" lets that save finish.
    HANDLE holding = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread other([&] {
        platform::replaceSettingsFile(folder.text(L"Set.ini"), u"System.tmp", [&](const platform::Bytes &old) {
            ::SetEvent(holding);
            ::WaitForSingleObject(release, 10000);
            // The first save writes the old content back, so kNew in Set.ini could only come from
            // the save that should have failed.
            return old;
        });
    });
    ::WaitForSingleObject(holding, 10000);
    // The bound of 200 ms is far shorter than the 10 seconds the other save may wait in its edit,
    // so this call runs out of time while the folder is still held.
    EXPECT_EQ(failureOf([&] {
                  platform::replaceSettingsFile(
                      folder.text(L"Set.ini"), u"System.tmp", [](const platform::Bytes &) { return kNew; }, 200ms);
              }),
              fn::PermissionDenied);
    ::SetEvent(release);
    // The thread uses the folder and both events by reference, so it must end before the file is
    // checked and the handles are closed.
    other.join();
    EXPECT_EQ(folder.read(L"Set.ini"), kOld);
    ::CloseHandle(release);
    ::CloseHandle(holding);
}

TEST(SettingsSave, a_saver_in_another_process_holding_the_lock_makes_a_save_fail_with_70_after_the_bound)
{
    Folder folder;
    folder.write(L"Set.ini", kOld);
    Holder other(L"file " + quoted(folder.file(L"Set.ini.lock")));
    ASSERT_TRUE(other.holding());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(save(folder, 300ms), fn::PermissionDenied);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "the save waits the bound first";
    EXPECT_EQ(folder.read(L"Set.ini"), kOld);
    EXPECT_FALSE(folder.read(L"System.tmp"));
    // The system lets go of the lock of a process however it ends.
    other.end();
    EXPECT_EQ(save(folder), std::nullopt);
    EXPECT_EQ(folder.read(L"Set.ini"), kNew);
}

TEST(SettingsSave, a_lock_file_opened_without_sharing_is_waited_for_within_the_bound)
{
    Folder folder;
    folder.write(L"Set.ini", kOld);
    folder.write(L"Set.ini.lock", "");
    HANDLE alone = ::CreateFileW(folder.file(L"Set.ini.lock").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(alone, INVALID_HANDLE_VALUE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(save(folder, 300ms), fn::PermissionDenied);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "the save waits the bound first";
    EXPECT_EQ(folder.read(L"Set.ini"), kOld);
    ::CloseHandle(alone);
    EXPECT_EQ(save(folder), std::nullopt);
    EXPECT_EQ(folder.read(L"Set.ini"), kNew);
}

// Anyone can create a mutex's name, also one who may not write Set.ini: the
// names that saves once took turns by stop no save.
TEST(SettingsSave, a_mutex_named_after_the_folder_held_by_another_process_stops_no_save)
{
    Folder folder;
    folder.write(L"Set.ini", kOld);
    const std::wstring global = platform::win32::mutexNameFor(L"Global\\korvane-save-", folder.path());
    const std::wstring local = platform::win32::mutexNameFor(L"Local\\korvane-save-", folder.path());
    Holder other(L"mutex " + quoted(global) + L" " + quoted(local));
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(save(folder, 300ms), std::nullopt);
    EXPECT_EQ(folder.read(L"Set.ini"), kNew);
}

struct LockRow
{
    const char *name;
    // Puts the refused lock in place: in the folder or in the fake's script.
    void (*plant)(const Folder &folder);
};

class LockRefused : public testing::TestWithParam<LockRow>
{
protected:
    void TearDown() override { fakewin32::reset(); }
};

// Refused at once with 70, as a read-only Set.ini is, whatever the bound.
TEST_P(LockRefused, the_save_fails_with_70_at_once_and_changes_nothing)
{
    Folder folder;
    folder.write(L"Set.ini", kOld);
    fakewin32::reset();
    GetParam().plant(folder);
    bool edited = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] {
                  platform::replaceSettingsFile(folder.text(L"Set.ini"), u"System.tmp", [&](const platform::Bytes &) {
                      edited = true;
                      return kNew;
                  });
              }),
              fn::PermissionDenied);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "nothing is waited for";
    EXPECT_FALSE(edited);
    EXPECT_EQ(folder.read(L"Set.ini"), kOld);
    EXPECT_FALSE(folder.read(L"System.tmp"));
    // Opened as only those who may save can open it, never through a link.
    const auto &record = fakewin32::record();
    ASSERT_EQ(record.opened, std::vector<std::wstring>{folder.file(L"Set.ini.lock")});
    EXPECT_EQ(record.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(record.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_TRUE(record.flags & FILE_FLAG_OPEN_REPARSE_POINT);
}

INSTANTIATE_TEST_SUITE_P(Locks, LockRefused,
                         testing::Values(LockRow{"a_folder",
                                                 [](const Folder &folder) {
                                                     ::CreateDirectoryW(folder.file(L"Set.ini.lock").c_str(), nullptr);
                                                 }},
                                         LockRow{"a_reparse_point",
                                                 [](const Folder &folder) {
                                                     folder.write(L"Set.ini.lock", "");
                                                     fakewin32::reset({.fileAttributes = FILE_ATTRIBUTE_REPARSE_POINT});
                                                 }},
                                         LockRow{"a_file_its_user_may_not_write",
                                                 [](const Folder &) {
                                                     fakewin32::reset({.fileOpenError = ERROR_ACCESS_DENIED});
                                                 }}),
                         [](const testing::TestParamInfo<LockRow> &info) { return std::string(info.param.name); });

TEST(SettingsRead, what_is_no_file_on_a_disk_is_refused_at_once)
{
    // CON names the console device, which has no content to read as a file. It gets another number
    // than a file that is merely missing, as the empty folder below shows.
    EXPECT_EQ(failureOf([] { platform::readSettingsFile(u"CON"); }), fn::PathFileAccessError);
    Folder folder;
    EXPECT_EQ(failureOf([&] { platform::readSettingsFile(folder.text(L"Set.ini")); }), fn::FileNotFound);
}

} // namespace
