// The save as one transaction on Win32, on real files under Wine: the new
// content replaces Set.ini and System.tmp whole, a read-only Set.ini is never
// rewritten, what a killed save left is cleared, and a save that cannot get
// its turn within the bound fails with 70 and changes nothing.
#include "platform/failure/failure.h"
#include "platform/files/settings_save.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fn = platform::failure_number;

// A folder of its own for each test, under the system's temporary folder, removed with its files
// at the end. The process id and a counter in the name keep test processes running side by side,
// and several folders in one process, apart.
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
                // DeleteFileW refuses a read-only file, so the attribute is cleared first. Without
                // that, the read-only test would leave its folder behind, as RemoveDirectoryW
                // takes only an empty one.
                const std::wstring name = m_path + L"\\" + found.cFileName;
                ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(name.c_str());
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryW(m_path.c_str());
    }
    std::wstring file(const wchar_t *name) const { return m_path + L"\\" + name; }
    platform::Text text(const wchar_t *name) const
    {
        const std::wstring path = file(name);
        // Copying unit by unit keeps the path intact because wchar_t is a UTF-16 unit on Windows.
        return platform::Text(path.begin(), path.end());
    }
    void write(const wchar_t *name, const std::string &bytes) const
    {
        // Binary mode keeps each \r\n as it is. The stream is a temporary, so the file is closed
        // when the statement ends.
        std::ofstream(std::filesystem::path(file(name)), std::ios::binary) << bytes;
    }
    // Gives nullopt when the file cannot be opened, which keeps a missing file apart from an empty
    // one.
    std::optional<std::string> read(const wchar_t *name) const
    {
        std::ifstream in(std::filesystem::path(file(name)), std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // Counts files only, which leaves out the entries "." and "..". Names that start with a dot
    // are counted, so a leftover of a save shows up.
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
    // A count of 2 shows that the planted leftover is gone and that this save left no working file
    // of its own.
    EXPECT_EQ(folder.count(), 2) << "only Set.ini and System.tmp are left";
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

TEST(SettingsRead, what_is_no_file_on_a_disk_is_refused_at_once)
{
    // CON names the console device, which has no content to read as a file. It gets another number
    // than a file that is merely missing, as the empty folder below shows.
    EXPECT_EQ(failureOf([] { platform::readSettingsFile(u"CON"); }), fn::PathFileAccessError);
    Folder folder;
    EXPECT_EQ(failureOf([&] { platform::readSettingsFile(folder.text(L"Set.ini")); }), fn::FileNotFound);
}

} // namespace
