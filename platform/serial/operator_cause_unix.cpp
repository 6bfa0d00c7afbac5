/*
 * Explains to an operator why a device cannot be opened. accessCause() compares the file's group
 * and mode with the groups of the process and then with the user database; deviceHolder() finds
 * the file in the kernel's lock list and names the process from /proc. Both look afresh on each
 * call and return an empty string when the file cannot be examined.
 */
#include "platform/serial/operator_cause.h"

#include "platform/files/native_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// The effective group is tested by itself because getgroups() need not include it.
bool processHasGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // If the list has grown since it was counted, this returns -1, the loop does not run and the
    // answer is false.
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    }
    return false;
}

// Whether the user's entry lists the group (a member added since this
// session began has it there but not in the process).
bool userListedInGroup(const group &entry)
{
    std::vector<char> buffer(4096);
    passwd user{};
    passwd *found = nullptr;
    // An entry too long for the buffer fails here as well and counts as not listed. The strings in
    // `found` point into `buffer`.
    if (::getpwuid_r(::getuid(), &user, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    // A user's primary group stands in the passwd entry and is often absent from the group's
    // member list.
    if (found->pw_gid == entry.gr_gid)
        return true;
    for (char **member = entry.gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, found->pw_name) == 0)
            return true;
    }
    return false;
}

} // namespace

std::string accessCause(TextView path)
{
    const Bytes native = nativePath(path);
    struct stat info = {};
    if (path.empty() || ::stat(native.c_str(), &info) != 0)
        return {};
    const std::string file = native;
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    // A group without a name is shown by its number, and the member list is then not consulted.
    const bool named = ::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found;
    const std::string name =
        named ? std::string(found->gr_name) : std::to_string(static_cast<unsigned long long>(info.st_gid));
    // For a member, only a missing group write bit can be the reason: mode 0660 returns empty,
    // 0640 is reported. The 07777 mask strips the file type bits from the printed mode.
    if (processHasGroup(info.st_gid)) {
        if ((info.st_mode & S_IWGRP) != 0)
            return {};
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return file + " 不允许 " + name + " 组写入（权限 " + mode + "） / " + file + " does not let group " + name +
               " write (mode " + mode + ")";
    }
    // Joining a group that may not write would not help, so the group is not given as the reason.
    if ((info.st_mode & S_IWGRP) == 0)
        return {};
    if (named && userListedInGroup(*found))
        return file + " 属于 " + name + " 组；您已加入该组，但本次登录在加入之前，请重新登录 / " + file +
               " belongs to group " + name + "; you were added to it after this session began: log in again";
    return file + " 属于 " + name + " 组，您不在该组中 / " + file + " belongs to group " + name + "; you are not in it";
}

std::string deviceHolder(TextView path)
{
    struct stat info = {};
    if (path.empty() || ::stat(nativePath(path).c_str(), &info) != 0)
        return {};
    // The kernel's list of locks names each by its file's device and inode.
    char file[64];
    // Device numbers are in hexadecimal, the inode in decimal, as in " 00:19:42 ". The spaces at
    // both ends keep inode 42 from matching 142 or 420.
    std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return {};
    std::string holder;
    char line[512];
    while (holder.empty() && std::fgets(line, sizeof line, locks)) {
        const std::string_view entry(line);
        if (entry.find("FLOCK") == std::string_view::npos || entry.find(file) == std::string_view::npos)
            continue;
        unsigned long pid = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 00:19:42 0 EOF": the pid stands before the file.
        const std::size_t at = entry.find(file);
        // `at` is the space after the pid, so the search starts one before it. In the sample line
        // `at` is 30 and `start` 25, which leaves the four characters "1234".
        const std::size_t start = entry.rfind(' ', at - 1);
        if (start == std::string_view::npos)
            continue;
        pid = std::strtoul(std::string(entry.substr(start + 1, at - start - 1)).c_str(), nullptr, 10);
        // Zero means no number could be read; this process's own lock is passed over, as the
        // caller wants another holder.
        if (pid == 0 || pid == static_cast<unsigned long>(::getpid()))
            continue;
        char commPath[64];
        std::snprintf(commPath, sizeof commPath, "/proc/%lu/comm", pid);
        std::string name;
        if (std::FILE *comm = std::fopen(commPath, "re")) {
            char buffer[64] = {};
            if (std::fgets(buffer, sizeof buffer, comm))
                name = buffer;
            std::fclose(comm);
        }
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        // Without a readable name the result is "pid 1234" instead of "brimvale (pid 1234)". A
        // non-empty holder also ends the loop, so the first match wins.
        holder =
            (name.empty() ? std::string("pid ") : name + " (pid ") + std::to_string(pid) + (name.empty() ? "" : ")");
    }
    std::fclose(locks);
    return holder;
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace platform
