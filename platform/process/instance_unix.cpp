#include "platform/process/instance.h"

#include "platform/files/descriptor.h"
#include "platform/files/native_path.h"
#include "platform/process/program_folder.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

Bytes environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? Bytes(value) : Bytes();
}

// Whether a link in the folder's place is followed. Where another user could
// have put it (a runtime folder named by the environment, the temporary
// folder) it is not. A home and what lies in it may be reached through links,
// as users keep a home or its .cache elsewhere: only root or the user could
// have put them there, and the folder at their end must be the user's alone
// all the same.
enum class Links { Refused, Followed };

// A folder that only this user controls: a real directory owned by the
// effective user that nobody else may write. `name` is looked up in `at`
// (AT_FDCWD for an absolute path). -1 when it is none, with errno ENOENT when
// nothing stands there.
Descriptor openPrivateFolderAt(int at, const char *name, Links links)
{
    Descriptor fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::Refused ? O_NOFOLLOW : 0)));
    if (!fd.valid())
        return fd;
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fd.reset();
        errno = EPERM;
    }
    return fd;
}

Descriptor openPrivateFolder(const Bytes &path, Links links = Links::Refused)
{
    if (path.empty() || path[0] != '/')
        return Descriptor();
    return openPrivateFolderAt(AT_FDCWD, path.c_str(), links);
}

// `name` in the private folder `parent`, made for this user (0700) when
// nothing stands there yet. The open that finds it is cheaper than the mkdir
// that fails, so it comes first.
Descriptor openOwnFolderAt(int parent, const char *name)
{
    Descriptor fd = openPrivateFolderAt(parent, name, Links::Followed);
    if (!fd.valid() && errno == ENOENT) {
        ::mkdirat(parent, name, 0700);
        fd = openPrivateFolderAt(parent, name, Links::Followed);
    }
    return fd;
}

// ~/.cache/korvane-alarm, in a home of the user's own that nobody else may
// write, so that nobody else can put anything in its place: the home that
// HOME names, else the one of the user's account (cron and su may leave HOME
// naming another user's home).
Descriptor openHomeInstanceFolder()
{
    const Bytes named = environment("HOME");
    Descriptor home = openPrivateFolder(named, Links::Followed);
    if (!home.valid()) {
        const passwd *account = ::getpwuid(::geteuid());
        if (account && account->pw_dir && named != account->pw_dir)
            home = openPrivateFolder(account->pw_dir, Links::Followed);
    }
    if (!home.valid())
        return home;
    const Descriptor cache = openOwnFolderAt(home.get(), ".cache");
    if (!cache.valid())
        return Descriptor();
    return openOwnFolderAt(cache.get(), "korvane-alarm");
}

// Where this user's instance locks lie: the session's runtime folder, else the
// system's runtime folder of the user, else a folder in the user's home, and
// only for a user without any of them (an account whose home is none) a
// folder of the user's own in the temporary folder, which another user may
// have taken first. A folder that another user planted is never used.
Descriptor openInstanceFolder()
{
    const Bytes uid = std::to_string(static_cast<unsigned long long>(::geteuid()));
    Descriptor fd = openPrivateFolder(environment("XDG_RUNTIME_DIR"));
    if (!fd.valid())
        fd = openPrivateFolder("/run/user/" + uid);
    if (!fd.valid())
        fd = openHomeInstanceFolder();
    if (!fd.valid()) {
        Bytes temp = environment("TMPDIR");
        if (temp.empty() || temp[0] != '/')
            temp = "/tmp";
        const Bytes own = temp + "/korvane-alarm-" + uid;
        fd = openPrivateFolder(own);
        if (!fd.valid() && errno == ENOENT) {
            ::mkdir(own.c_str(), 0700);
            fd = openPrivateFolder(own);
        }
    }
    return fd;
}

// One name per program file: a copy elsewhere is another program. The name is
// a 128-bit FNV-1a hash of the path's bytes, the same in every process; it only
// keeps apart the program files of one user, in that user's own folder, so a
// small hash of our own does, without a cryptographic library on the way to
// the write.
Bytes instanceLockName(const Bytes &canonical)
{
    __extension__ typedef unsigned __int128 u128;
    constexpr u128 kPrime = (u128{1} << 88) | 0x13B;
    u128 hash = (u128{0x6c62272e07bb0142} << 64) | 0x62b821756295c58d;
    for (const char c : canonical) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kPrime;
    }
    char name[] = "korvane-alarm-0123456789abcdef0123456789abcdef.lock";
    constexpr const char *kDigits = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        name[14 + i] = kDigits[static_cast<unsigned>(hash >> (124 - 4 * i)) & 0xF];
    return Bytes(name);
}

} // namespace

Text instanceLockPath(TextView programFile)
{
    const Bytes canonical = canonicalPath(nativePath(programFile));
    const Descriptor folder = openInstanceFolder();
    if (canonical.empty() || !folder.valid())
        return {};
    const Bytes where = canonicalPath("/proc/self/fd/" + std::to_string(folder.get()));
    return where.empty() ? Text() : pathFromNative(where + '/' + instanceLockName(canonical));
}

namespace {

struct InstanceState
{
    int fd = -1;
    bool tested = false;
    bool other = false;
};

InstanceState &state()
{
    static InstanceState s;
    return s;
}

} // namespace

bool previousInstanceRunning()
{
    auto &s = state();
    if (s.tested)
        return s.other;
    s.tested = true;
    // The lock is the user's own, held with flock in a folder only the user
    // controls: the kernel drops it when the process ends, however it ends,
    // and no other user can hold it. Where there is no such folder the test
    // answers that no other instance runs, and the port keeps runs apart.
    const Bytes canonical = programFile();
    if (canonical.empty())
        return false;
    const Descriptor folder = openInstanceFolder();
    if (!folder.valid())
        return false;
    Descriptor fd(::openat(folder.get(), instanceLockName(canonical).c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid())
        return false;
    int r;
    do {
        r = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        s.fd = fd.release(); // held until the process ends
        return false;
    }
    s.other = errno == EWOULDBLOCK;
    return s.other;
}

} // namespace platform
