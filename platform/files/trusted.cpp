/*
 * Judges places by owner and mode bits and answers with the reason as text, empty when there is no
 * objection. untrustedPluginFolder() applies untrustedPlace() to the folder, then to each folder
 * in it and the entries of that one, and stops at the first reason.
 */
#include "platform/files/trusted.h"

#include <dirent.h>
#include <sys/stat.h>

namespace platform {

namespace {

Bytes judged(const Bytes &path, const struct stat &info, uid_t owner)
{
    if (info.st_uid != 0 && info.st_uid != owner)
        return path + " 属于另一个用户（uid " + std::to_string(info.st_uid) + "）";
    // Linux shows links with mode 0777 whatever they point to, so for a link only the owner
    // counts; otherwise every link would be refused.
    if (!S_ISLNK(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " 可由组或其他用户写入";
    return {};
}

} // namespace

Bytes untrustedPlace(const Bytes &path, uid_t owner, bool follow)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0)
        return path + " 无法读取";
    Bytes why = judged(path, info, owner);
    if (why.empty() && follow && S_ISLNK(info.st_mode)) {
        // stat() overwrites info with the link's end: a link of root's to another user's file
        // passes the first judgement and is refused by the second.
        if (::stat(path.c_str(), &info) != 0)
            return path + " 指向不存在的文件";
        why = judged(path, info, owner);
    }
    return why;
}

Bytes untrustedPluginFolder(const Bytes &folder, uid_t owner)
{
    if (Bytes why = untrustedPlace(folder, owner, true); !why.empty())
        return why;
    DIR *top = ::opendir(folder.c_str());
    if (!top)
        return folder + " 无法读取";
    Bytes why;
    while (const dirent *entry = ::readdir(top)) {
        const Bytes name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const Bytes kind = folder + '/' + name;
        struct stat info
        {
        };
        // Only folders hold plugins; files beside the programs are read by
        // the programs' own rules.
        if (::stat(kind.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        why = untrustedPlace(kind, owner, true);
        if (DIR *inner = why.empty() ? ::opendir(kind.c_str()) : nullptr) {
            while (const dirent *item = ::readdir(inner)) {
                const Bytes itemName = item->d_name;
                // After the first reason the remaining entries are read but no longer judged, so
                // that the reason is not overwritten.
                if (itemName != "." && itemName != ".." && why.empty())
                    why = untrustedPlace(kind + '/' + itemName, owner, true);
            }
            ::closedir(inner);
        }
        // Leaves the loop instead of returning, so that the folder is still closed.
        if (!why.empty())
            break;
    }
    ::closedir(top);
    return why;
}

} // namespace platform
