#include "platform/files/settings_save.h"

#include "platform/failure/failure.h"
#include "platform/failure/system_error.h"
#include "platform/files/descriptor.h"
#include "platform/files/native_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace std::chrono_literals;
namespace fn = failure_number;

// More links than any sound setup needs (the package uses one).
constexpr int kMaxLinks = 16;
constexpr auto kLockRetry = 10ms;
constexpr mode_t kKeptBits = 0666;
// Saves in a row that rename new files into place while a reader opens the
// name without /proc: more than any folder of savers makes.
constexpr int kMaxReplacedWhileOpened = 16;

std::string describe(const Bytes &name, const char *what, int err = 0)
{
    std::string text = toUtf8(pathFromNative(name)) + ": " + what;
    if (err != 0)
        text += std::string(": ") + std::strerror(err);
    return text;
}

[[noreturn]] void fail(const Bytes &name, const char *what, int err)
{
    throw Failure(failureForSystemError(err, SystemStage::File), describe(name, what, err));
}

// The names between the slashes, empty ones included.
std::deque<Bytes> components(const Bytes &path)
{
    std::deque<Bytes> names;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        names.push_back(path.substr(start, slash == Bytes::npos ? Bytes::npos : slash - start));
        if (slash == Bytes::npos)
            return names;
        start = slash + 1;
    }
}

struct Location
{
    Descriptor folder; // O_PATH
    Bytes name;
};

// Walks `path` one name at a time. A link is followed only when it belongs to
// root or to the saver, as either of them could have made it; a link that
// another user planted is refused, wherever it stands.
Location resolve(const Bytes &path)
{
    if (path.empty())
        throw Failure(fn::FileNotFound, "empty path");
    const uid_t me = ::geteuid();
    Descriptor folder(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        fail(path, "cannot open the starting folder", errno);
    std::deque<Bytes> rest = components(path);
    int links = 0;
    while (!rest.empty()) {
        const Bytes name = std::move(rest.front());
        rest.pop_front();
        if (name.empty() || name == ".") {
            if (rest.empty())
                throw Failure(fn::PathFileAccessError, describe(path, "names a folder"));
            continue;
        }
        struct stat st
        {
        };
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            if (err == ENOENT && !rest.empty())
                throw Failure(fn::PathFileAccessError, describe(path, "folder not found", err));
            fail(path, "cannot look at", err);
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                throw Failure(fn::PathFileAccessError, describe(path, "too many links"));
            if (st.st_uid != 0 && st.st_uid != me)
                throw Failure(fn::PermissionDenied, describe(name, "is a link that belongs to another user"));
            Bytes target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size())
                fail(name, "cannot read the link", n < 0 ? errno : ENAMETOOLONG);
            target.resize(static_cast<std::size_t>(n));
            if (!target.empty() && target[0] == '/') {
                folder = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!folder.valid())
                    fail(target, "cannot open the root folder", errno);
            }
            std::deque<Bytes> spliced = components(target);
            spliced.insert(spliced.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
            rest = std::move(spliced);
            continue;
        }
        if (rest.empty())
            return {std::move(folder), name};
        if (!S_ISDIR(st.st_mode))
            throw Failure(fn::PathFileAccessError, describe(name, "is no folder"));
        Descriptor next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            fail(name, "cannot open the folder", errno);
        folder = std::move(next);
    }
    throw Failure(fn::PathFileAccessError, describe(path, "names a folder"));
}

// Temporary files of killed saves; under the lock none is in use.
void removeLeftovers(int folder)
{
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    const std::size_t prefixLength = std::strlen(kSaveTempPrefix);
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kSaveTempPrefix, prefixLength) == 0)
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(dir);
}

[[noreturn]] void failTooLarge(const Bytes &name)
{
    throw Failure(fn::PathFileAccessError,
                  describe(name, ("is larger than " + std::to_string(kSettingsSizeLimit) + " bytes").c_str()));
}

// Opens `name` in `folder` for reading only when it is a regular file. The
// name is first taken as a path only (O_PATH opens no device and follows no
// link), its type looked at, and only that same file then opened for reading
// through the kernel's link to the descriptor, so that nothing else is ever
// opened (opening a device can act on it) and a save's rename in between
// changes nothing. Without /proc the name is opened again and must still be
// that file; a save that renamed another one in between makes it look again.
// One larger than any settings file is refused before a byte is read.
Descriptor openRegularAt(int folder, const Bytes &name, const Bytes &path, struct stat &st)
{
    for (int attempt = 0;; ++attempt) {
        const Descriptor where(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!where.valid())
            fail(path, "cannot look at", errno);
        if (::fstat(where.get(), &st) != 0)
            fail(path, "cannot look at", errno);
        if (S_ISLNK(st.st_mode))
            throw Failure(fn::PermissionDenied, describe(path, "became a link"));
        if (!S_ISREG(st.st_mode))
            throw Failure(fn::PathFileAccessError, describe(path, "is no regular file"));
        if (st.st_size > static_cast<off_t>(kSettingsSizeLimit))
            failTooLarge(path);
        constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        const std::string self = "/proc/self/fd/" + std::to_string(where.get());
        Descriptor in(::open(self.c_str(), kFlags));
        if (!in.valid() && errno == ENOENT)
            in = Descriptor(::openat(folder, name.c_str(), kFlags | O_NOFOLLOW));
        if (!in.valid()) {
            const int err = errno;
            if (err == ELOOP)
                throw Failure(fn::PermissionDenied, describe(path, "became a link"));
            fail(path, "cannot open", err);
        }
        struct stat opened
        {
        };
        if (::fstat(in.get(), &opened) != 0)
            fail(path, "cannot look at", errno);
        if (S_ISREG(opened.st_mode) && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) {
            st = opened;
            return in;
        }
        if (attempt >= kMaxReplacedWhileOpened)
            throw Failure(fn::PathFileAccessError, describe(path, "keeps being replaced while it is opened"));
    }
}

// The whole file, in one reading, at most the bound: one that grew past it
// since it was looked at is refused as well.
Bytes readAll(int fd, const Bytes &name)
{
    Bytes bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(name, "cannot read", errno);
        if (n == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > kSettingsSizeLimit)
            failTooLarge(name);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

Bytes tempName()
{
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(random, &now, sizeof random);
    }
    Bytes name = kSaveTempPrefix;
    for (const unsigned char b : random) {
        name += "0123456789abcdef"[b >> 4];
        name += "0123456789abcdef"[b & 0xF];
    }
    return name;
}

// Writes `bytes` into a new file beside `target` and renames it over
// `target`. The new file is created exclusively and never through a link; it
// gets the read and write bits and the group of `like` (and its owner, for
// root), so that whoever could replace the old file can replace the new one.
void replaceByRename(int folder, const Bytes &target, const Bytes &bytes, const struct stat &like)
{
    Bytes temp;
    Descriptor out;
    for (int attempt = 0; attempt < 16 && !out.valid(); ++attempt) {
        temp = tempName();
        out = Descriptor(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid() && errno != EEXIST)
            fail(target, "cannot create a file beside", errno);
    }
    if (!out.valid())
        fail(target, "cannot create a file beside", EEXIST);
    struct Remove
    {
        int folder;
        const Bytes &name;
        bool armed = true;
        ~Remove()
        {
            if (armed)
                ::unlinkat(folder, name.c_str(), 0);
        }
    } remove{folder, temp};

    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(target, "cannot write the new content of", errno);
        done += static_cast<std::size_t>(n);
    }
    struct stat mine
    {
    };
    if (::fstat(out.get(), &mine) != 0)
        fail(target, "cannot look at the new file for", errno);
    const bool root = ::geteuid() == 0;
    if (mine.st_gid != like.st_gid || (root && mine.st_uid != like.st_uid)) {
        if (::fchown(out.get(), root ? like.st_uid : static_cast<uid_t>(-1), like.st_gid) != 0)
            fail(target, "cannot give the new file the group of", errno);
    }
    // Only the bits for reading and writing: the settings are no program, and
    // a set-id or execute bit that a member planted on the old file must not
    // make the saver's new file a program of the saver's.
    if (::fchmod(out.get(), like.st_mode & kKeptBits) != 0)
        fail(target, "cannot give the new file the bits of", errno);
    if (::fdatasync(out.get()) != 0)
        fail(target, "cannot sync the new content of", errno);
    if (::close(out.release()) != 0)
        fail(target, "cannot close the new content of", errno);
    // A link in the target's place is replaced, not followed; a folder there
    // makes the rename fail.
    if (::renameat(folder, temp.c_str(), folder, target.c_str()) != 0)
        fail(target, "cannot move the new content into place", errno);
    remove.armed = false;
}

// The bits of a new save lock: reading and writing for each class of users
// that may write the settings file and for no other, so that only those who
// may save can open it (flock needs no more than an open file).
mode_t lockBitsFor(mode_t settings)
{
    mode_t bits = S_IRUSR | S_IWUSR;
    if (settings & S_IWGRP)
        bits |= S_IRGRP | S_IWGRP;
    if (settings & S_IWOTH)
        bits |= S_IROTH | S_IWOTH;
    return bits;
}

// Whether `uid` is in group `gid`, by the system's user and group database.
bool inGroup(uid_t uid, gid_t gid)
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry
    {
    };
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (found->pw_gid == gid)
        return true;
    int count = 64;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int had = count;
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return std::find(groups.begin(), groups.end(), gid) != groups.end();
        }
        if (count <= had)
            count = had * 4;
    }
    return false;
}

// A save lock that somebody who may not save could open would let that
// user stop every save by holding it: it must be a regular file of root's,
// of the saver's or of a member of the settings file's group, and open to
// the group only when that is the settings file's group, to others only when
// others may write the settings file.
void checkLock(int lock, const Bytes &lockPath, const struct stat &settings)
{
    struct stat st
    {
    };
    if (::fstat(lock, &st) != 0)
        fail(lockPath, "cannot look at", errno);
    if (!S_ISREG(st.st_mode))
        throw Failure(fn::PermissionDenied, describe(lockPath, "is no regular file"));
    if (st.st_uid != 0 && st.st_uid != ::geteuid() && !inGroup(st.st_uid, settings.st_gid))
        throw Failure(fn::PermissionDenied, describe(lockPath, "belongs to a user outside the settings' group"));
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) && st.st_gid != settings.st_gid)
        throw Failure(fn::PermissionDenied, describe(lockPath, "is open to a group other than the settings'"));
    if ((st.st_mode & (S_IROTH | S_IWOTH)) && !(settings.st_mode & S_IWOTH))
        throw Failure(fn::PermissionDenied, describe(lockPath, "is open to users who may not save"));
}

// Makes the save lock, whole: a new file beside it gets its group and bits
// (and, for root, the settings file's owner) first and is then linked to the
// lock's name, which replaces nothing and follows no link. False when
// another saver made it first.
bool makeLock(int folder, const Bytes &lockPath, const struct stat &settings)
{
    const Bytes temp = tempName();
    Descriptor out(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        fail(lockPath, "cannot make", errno);
    struct Remove
    {
        int folder;
        const Bytes &name;
        ~Remove() { ::unlinkat(folder, name.c_str(), 0); }
    } remove{folder, temp};
    const bool root = ::geteuid() == 0;
    if (::fchown(out.get(), root ? settings.st_uid : static_cast<uid_t>(-1), settings.st_gid) != 0)
        fail(lockPath, "cannot give the settings' group to", errno);
    if (::fchmod(out.get(), lockBitsFor(settings.st_mode)) != 0)
        fail(lockPath, "cannot set the bits of", errno);
    if (::linkat(folder, temp.c_str(), folder, kSaveLockName, 0) == 0)
        return true;
    const int err = errno;
    // EEXIST: made by another saver; ENOENT: a save under the lock took the
    // new file for a leftover. Either way the next look decides.
    if (err == EEXIST || err == ENOENT)
        return false;
    fail(lockPath, "cannot make", err);
}

// Opens the save lock beside the settings file, made when it is not there.
Descriptor openLock(int folder, const Bytes &lockPath, const struct stat &settings)
{
    constexpr int kTries = 16;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        Descriptor lock(::openat(folder, kSaveLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (lock.valid()) {
            checkLock(lock.get(), lockPath, settings);
            return lock;
        }
        const int err = errno;
        if (err == ELOOP)
            throw Failure(fn::PermissionDenied, describe(lockPath, "is a link"));
        if (err != ENOENT)
            fail(lockPath, "cannot open", err);
        makeLock(folder, lockPath, settings);
    }
    throw Failure(fn::PathFileAccessError, describe(lockPath, "keeps disappearing"));
}

// Waits, bounded, for the save lock beside the settings file. flock is
// dropped by the kernel when the process ends, however it ends. A lock
// removed or replaced while it was waited for is opened anew, so that two
// savers never hold two different files.
Descriptor takeLock(int folder, const Bytes &name, const struct stat &settings, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const Bytes lockPath = Bytes(kSaveLockName) + " beside " + name;
    for (;;) {
        Descriptor lock = openLock(folder, lockPath, settings);
        while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err != EWOULDBLOCK)
                fail(lockPath, "cannot lock", err);
            if (std::chrono::steady_clock::now() >= deadline)
                throw Failure(fn::PermissionDenied, describe(name, "another save holds the lock"));
            std::this_thread::sleep_for(kLockRetry);
        }
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (::fstat(lock.get(), &held) == 0 && ::fstatat(folder, kSaveLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return lock;
        if (std::chrono::steady_clock::now() >= deadline)
            throw Failure(fn::PermissionDenied, describe(name, "another save holds the lock"));
    }
}

// Bits that let nobody write the file mean: keep it as it is, also from
// root; and who may not write it may not replace it either.
void mayReplace(int folder, const Bytes &name, const Bytes &path, const struct stat &st)
{
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        throw Failure(fn::PermissionDenied, describe(path, "is read-only"));
    if (::geteuid() != 0 && ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        fail(path, "may not be written by this user", errno);
}

} // namespace

void replaceSettingsFile(TextView path, TextView copyName, const std::function<Bytes(const Bytes &)> &edit,
                         std::chrono::milliseconds lockWait)
{
    const Bytes native = nativePath(path);
    const Location where = resolve(native);
    const Bytes &name = where.name;
    const Bytes copy = nativePath(copyName);

    Descriptor folder(::openat(where.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        fail(native, "cannot open the folder of", errno);
    // Looked at before the lock too: who may not save makes no lock file,
    // and the lock takes the settings file's group and bits.
    struct stat st
    {
    };
    openRegularAt(folder.get(), name, native, st).reset();
    mayReplace(folder.get(), name, native, st);
    const Descriptor lock = takeLock(folder.get(), native, st, lockWait);
    removeLeftovers(folder.get());

    // What stands there now counts.
    Descriptor in = openRegularAt(folder.get(), name, native, st);
    mayReplace(folder.get(), name, native, st);

    const Bytes bytes = edit(readAll(in.get(), native));
    in.reset();

    replaceByRename(folder.get(), copy, bytes, st);
    replaceByRename(folder.get(), name, bytes, st);
    if (::fsync(folder.get()) != 0)
        fail(native, "cannot sync the folder of", errno);
}

Bytes readSettingsFile(TextView path)
{
    const Bytes native = nativePath(path);
    const Location where = resolve(native);
    struct stat st
    {
    };
    const Descriptor in = openRegularAt(where.folder.get(), where.name, native, st);
    return readAll(in.get(), native);
}

} // namespace platform
