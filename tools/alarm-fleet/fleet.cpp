/*
 * Makes, lists, refreshes and removes alarms, where a named alarm is a folder of program files
 * copied from the package, a settings folder with Set.ini, a link from the first to the second,
 * and a desktop entry. Layout turns a name into these paths, and the file system is the only state
 * kept between calls. The steps hand back an Outcome, and the callers stop at the first that is
 * not Ok. addAlarm puts the settings in place before the programs that link to them; removeAlarm
 * puts the settings away before it touches the programs. The work gives files and folders to root,
 * so it needs root's rights; runsAsRoot answers that, but nothing here calls it.
 */
#include "fleet.h"

#include "platform/files/settings_save.h"
#include "platform/files/native_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fleet {

namespace {

std::string systemWords(int error)
{
    // Copied into a string at once, because a later strerror call may overwrite the text it
    // returned.
    return std::strerror(error);
}

// Takes the error as a value: a caller that has to close or unlink something first must save errno
// before that, as those calls can change it.
Outcome failed(const std::string &what, int error)
{
    return {status::Failed, what + "：" + systemWords(error)};
}

bool lstatOf(const std::string &path, struct stat &st)
{
    return ::lstat(path.c_str(), &st) == 0;
}

// Goes by lstat, so a link that leads nowhere still counts as there. False also covers a path that
// could not be looked at.
bool exists(const std::string &path)
{
    struct stat st
    {
    };
    return lstatOf(path, st);
}

// A folder of root's that nobody else may write: what root may make names in.
bool rootsOwnFolder(const std::string &path)
{
    struct stat st
    {
    };
    // lstat does not follow a link, so a link to a folder of root's fails S_ISDIR. The mask 022
    // picks the write bits of group and others: 0755 & 022 is 0 and passes, 0775 & 022 is 020 and
    // is refused.
    return lstatOf(path, st) && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

// Without a dialout group this gives 0, root's own group, so a Set.ini of mode 0664 can then be
// written by root alone.
gid_t settingsGroup()
{
    const group *g = ::getgrnam("dialout");
    return g ? g->gr_gid : 0;
}

// Makes `path` a folder of root's with `mode` unless it is one already; a
// folder of anyone else's, or one others may write, is refused.
Outcome ensureRootsFolder(const std::string &path, mode_t mode)
{
    // mkdir's mode is cut by the umask, so the chmod below sets it exactly. With EEXIST the
    // folder's owner and mode are left as they are and only checked.
    if (::mkdir(path.c_str(), mode) == 0) {
        // Not the group or set-group-ID bit of the folder above.
        if (::chown(path.c_str(), 0, 0) != 0 || ::chmod(path.c_str(), mode) != 0)
            return failed("无法设定文件夹 / cannot set up the folder " + path, errno);
    } else if (errno != EEXIST) {
        return failed("无法建立文件夹 / cannot make the folder " + path, errno);
    }
    // Checked for a new folder as well as an old one, so both ways end with the same guarantee for
    // what is made inside next.
    if (!rootsOwnFolder(path))
        return {status::Failed, path + " 不是只属于 root 的文件夹，未使用 / is not a folder of root's alone; not used"};
    return {};
}

// Copies the file `from` to `to` in one step: a new file beside `to`, given
// `mode` and synced, renamed over it.
Outcome copyFile(const std::string &from, const std::string &to, mode_t mode)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return failed("无法读取 / cannot read " + from, errno);
    // It has to lie in the same folder as `to`, since rename works only within one file system.
    // The unlink clears what an earlier process with the same id may have left, which O_EXCL would
    // otherwise refuse.
    const std::string temporary = to + ".alarm-fleet." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    // Starts as 0600 so that nobody else can open the half-written file; the wanted mode comes
    // after the last byte.
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        // Saved before close, which may set errno itself.
        const int error = errno;
        ::close(in);
        return failed("无法写入 / cannot write " + temporary, error);
    }
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end of the file and no error; only a negative count carries errno out of the
        // loop.
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        // write may take less than it was given. With n = 65536 and a first write of 4096, done
        // becomes 4096 and the next write sends the remaining 61440 bytes from buffer + 4096.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = errno;
                break;
            }
            done += w;
        }
        if (error)
            break;
    }
    ::close(in);
    // Synced before the rename, so that after a crash the name `to` does not lead to a file whose
    // data never reached the disk.
    if (!error && (::fchmod(out, mode) != 0 || ::fsync(out) != 0))
        error = errno;
    // A late write error can show up at close, so it counts too, but it never replaces an earlier
    // error.
    if (::close(out) != 0 && !error)
        error = errno;
    // Until this rename `to` keeps its old content, so a failed copy changes nothing there. A
    // process that has the old file open or runs from it keeps the old one.
    if (!error && ::rename(temporary.c_str(), to.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        return failed("无法复制 / cannot copy " + from + " -> " + to, error);
    }
    return {};
}

// Writes `content` as a new file `to` (never through a link), with `mode`.
Outcome writeNewFile(const std::string &to, const std::string &content, mode_t mode, gid_t group)
{
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        return failed("无法写入 / cannot write " + to, errno);
    int error = 0;
    if (::write(out, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        error = errno ? errno : EIO;
    // The group is set before the mode, so the wider rights of a mode such as 0664 begin only when
    // the file has its right group.
    if (!error && (::fchown(out, 0, group) != 0 || ::fchmod(out, mode) != 0 || ::fsync(out) != 0))
        error = errno;
    if (::close(out) != 0 && !error)
        error = errno;
    // Reached only after this call made the file itself, so the unlink cannot remove somebody
    // else's.
    if (error) {
        ::unlink(to.c_str());
        return failed("无法写入 / cannot write " + to, error);
    }
    return {};
}

int removeEntry(const char *path, const struct stat *, int type, FTW *)
{
    // FTW_DP is a folder whose content has been visited already, so rmdir finds it empty. A result
    // other than 0 stops the walk and becomes nftw's result.
    return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// Removes a folder and everything in it; follows no link.
bool removeTree(const std::string &path)
{
    // FTW_DEPTH brings a folder's content before the folder, which rmdir needs. FTW_PHYS reports a
    // link as itself, so the link is unlinked and its target stays. 16 is the most folders nftw
    // keeps open at once.
    return ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// Puts the package's files into `folder`; those the package lacks (a build
// without the network line module) are left out.
Outcome putPackageFiles(const Layout &layout, const std::string &folder)
{
    for (std::string_view name : kFolderFiles) {
        const std::string from = layout.packageFolder() + "/" + std::string(name);
        struct stat st
        {
        };
        if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Keeps the package's execute bits but drops write rights for group and others and any
        // set-ID bit: 0775 becomes 0755, 0644 stays 0644.
        Outcome copied = copyFile(from, folder + "/" + std::string(name), st.st_mode & 0755);
        if (copied.status != status::Ok)
            return copied;
    }
    return {};
}

// The link text of an alarm's Set.ini: the settings file, below the root.
std::string settingsLinkText(const Layout &layout, std::string_view name)
{
    return layout.dataFolderOf(name) + "/Set.ini";
}

Outcome placeSettingsLink(const Layout &layout, std::string_view name, const std::string &folder)
{
    const std::string link = folder + "/Set.ini";
    // symlink cannot replace an existing name, so the link is made beside it and renamed over it;
    // rename replaces the old link itself, not the file it leads to.
    const std::string temporary = link + ".alarm-fleet." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(settingsLinkText(layout, name).c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), link.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed("无法建立链接 / cannot make the link " + link, error);
    }
    return {};
}

std::string desktopEntry(const Layout &layout, std::string_view name)
{
    const std::string folder = layout.folderOf(name);
    const std::string n(name);
    // The name is a-z, 0-9 and "-": nothing in it needs quoting.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.4\n"
           "Name=Tessaly — " +
           n +
           "\n"
           "Name[zh_CN]=报警器设置 — " +
           n +
           "\n"
           "GenericName=Alarm setup\n"
           "GenericName[zh_CN]=报警器设置\n"
           "Comment=Set up the alarm " +
           n +
           ": serial port, baud rate, light and sound\n"
           "Comment[zh_CN]=设置报警器 " +
           n +
           "：串口、波特率、灯光和声音\n"
           "Exec=\"" +
           folder +
           "/tessaly\"\n"
           "Path=" +
           folder +
           "\n"
           "Icon=korvane-tessaly\n"
           "Terminal=false\n"
           "Categories=Utility;\n"
           "StartupNotify=true\n";
}

Outcome placeDesktopEntry(const Layout &layout, std::string_view name)
{
    // mkdir makes one level at a time, so the parents come first in the list. A level already
    // there is left alone, with the owner and mode it has.
    for (const char *inside : {"/usr", "/usr/local", "/usr/local/share", "/usr/local/share/applications"}) {
        const std::string folder = layout.path(inside);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return failed("无法建立文件夹 / cannot make the folder " + folder, errno);
    }
    const std::string entry = layout.desktopEntryOf(name);
    const std::string temporary = entry + ".alarm-fleet." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    Outcome written = writeNewFile(temporary, desktopEntry(layout, name), 0644, 0);
    // writeNewFile has already removed its unfinished file here, so there is no temporary to clean
    // up.
    if (written.status != status::Ok)
        return written;
    if (::rename(temporary.c_str(), entry.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed("无法写入 / cannot write " + entry, error);
    }
    return {};
}

// The settings a new alarm starts with: the template, or another alarm's.
Outcome startingSettings(const Layout &layout, std::string_view from, std::string &content)
{
    // An empty `from` means the template. The default alarm is accepted by name too, and folderOf
    // then leads to the package's own folder.
    std::string file = layout.templateFile();
    if (!from.empty()) {
        // Checked before the name becomes part of a path: validName admits neither "/" nor ".", so
        // a name such as "../x" cannot lead out of the alarms folder.
        if (from != kDefaultAlarm && !validName(from))
            return {status::Usage, "不是报警器的名称 / not an alarm's name: " + std::string(from)};
        if (from != kDefaultAlarm && !exists(layout.folderOf(from)))
            return {status::NoAlarm, "没有报警器 / no alarm " + std::string(from)};
        file = layout.folderOf(from) + "/Set.ini";
    }
    // The copy is every user's to read: a file with a second name (a member's
    // hard link to a file of root's) is no alarm's settings.
    struct stat st
    {
    };
    // stat follows Set.ini's link, so the names counted are those of the settings file itself.
    // When stat fails, the read below decides.
    if (::stat(file.c_str(), &st) == 0 && st.st_nlink != 1)
        return {status::Failed, file + " 有其它名称（硬链接），不作为设置 / has other names (hard links): not taken as "
                                       "the settings"};
    try {
        // Read as the programs read it: links only of root's, a regular file,
        // bounded.
        content = platform::readSettingsFile(platform::pathFromNative(file));
    } catch (const std::exception &failure) {
        // readSettingsFile reports by exception; it is turned into an Outcome here so that callers
        // have one way to see a failure.
        return {status::Failed, "无法读取 / cannot read " + file + "：" + failure.what()};
    }
    return {};
}

// Puts the UTC time first, so the backups sort by age, then the process id and the name: process
// 4711 and the alarm gate-2 give a stamp ending in "-4711-gate-2".
std::string backupStamp(std::string_view name)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(stamp) + "-" + std::to_string(::getpid()) + "-" + std::string(name);
}

// Moves the settings folder into the backups, or, on another file system,
// copies its Set.ini there and removes it.
Outcome keepSettings(const Layout &layout, std::string_view name, std::string &kept)
{
    const std::string data = layout.dataFolderOf(name);
    struct stat st
    {
    };
    // With no settings there is nothing to keep: `kept` stays empty, which removeAlarm takes as no
    // backup to report.
    if (!lstatOf(data, st))
        return {};
    for (const char *inside : {"/var", "/var/backups"})
        if (::mkdir(layout.path(inside).c_str(), 0755) != 0 && errno != EEXIST)
            return failed("无法建立文件夹 / cannot make the folder " + layout.path(inside), errno);
    // 0700, because settings that others could read or change in their old place are to be root's
    // alone from here on.
    Outcome backups = ensureRootsFolder(layout.backups(), 0700);
    if (backups.status != status::Ok)
        return backups;
    kept = layout.backups() + "/" + backupStamp(name);
    if (::rename(data.c_str(), kept.c_str()) == 0) {
        // What lies inside is out of others' reach with the folder.
        ::lchown(kept.c_str(), 0, 0);
        // `st` was read before the move, and the move does not change the kind. chmod follows
        // links, so it is left out when the thing moved was a link.
        if (S_ISDIR(st.st_mode))
            ::chmod(kept.c_str(), 0700);
        return {};
    }
    // EXDEV means the backups lie on another file system, where rename cannot reach; only that
    // error leads on to copying.
    if (errno != EXDEV)
        return failed("无法移动 / cannot move " + data, errno);
    if (::mkdir(kept.c_str(), 0700) != 0)
        return failed("无法建立文件夹 / cannot make the folder " + kept, errno);
    std::string content;
    try {
        content = platform::readSettingsFile(platform::pathFromNative(data + "/Set.ini"));
    } catch (const std::exception &) {
        // No settings file of its own to keep: the folder goes all the same.
    }
    if (!content.empty()) {
        // A write that fails ends the call here, with the settings folder still in its old place.
        Outcome written = writeNewFile(kept + "/Set.ini", content, 0600, 0);
        if (written.status != status::Ok)
            return written;
    }
    if (!removeTree(data))
        return failed("无法删除 / cannot remove " + data, errno);
    return {};
}

} // namespace

std::string Layout::folderOf(std::string_view name) const
{
    // The default alarm has no folder below the alarms folder: it is the package's own. Other
    // names are joined as they are, so callers check them with validName first.
    return name == kDefaultAlarm ? packageFolder() : alarmsFolder() + "/" + std::string(name);
}

std::string Layout::dataFolderOf(std::string_view name) const
{
    return name == kDefaultAlarm ? dataFolder() : dataAlarms() + "/" + std::string(name);
}

std::string Layout::desktopEntryOf(std::string_view name) const
{
    return desktopFolder() + "/korvane-tessaly-" + std::string(name) + ".desktop";
}

// Refusing "." also keeps the work folders apart from alarms: names like ".alarm-fleet-XXXXXX" and
// ".removed-..." never pass. gate-2 passes; Gate, gate_2 and an empty name do not.
bool validName(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Returns an empty string both when the restart worked and when there is nothing to restart; any
// other text is a message for the user.
std::string restartHook(const Layout &layout)
{
    constexpr const char *kUnit = "korvane-alarm-hook.service";
    struct stat st
    {
    };
    // systemd makes this folder when it runs the system; without it, as in many containers,
    // systemctl would have nobody to talk to.
    if (::stat(layout.path("/run/systemd/system").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    std::string systemctl;
    for (const char *candidate : {"/usr/bin/systemctl", "/bin/systemctl"})
        if (::access(layout.path(candidate).c_str(), X_OK) == 0) {
            systemctl = layout.path(candidate);
            break;
        }
    // A plain install without the unit has no hook to tell.
    bool known = false;
    for (const char *folder : {"/etc/systemd/system/", "/lib/systemd/system/", "/usr/lib/systemd/system/"})
        known = known || exists(layout.path(folder) + kUnit);
    if (systemctl.empty() || !known)
        return {};
    // Sends out what this process has buffered, so it appears before anything systemctl prints.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return "未能重启 / could not restart korvane-alarm-hook: " + systemWords(errno);
    if (child == 0) {
        // try-restart leaves a unit that is not running as it is, so a hook the user has stopped
        // is not started. The path found above is run directly, with no search of PATH.
        const char *const argv[] = {"systemctl", "try-restart", kUnit, nullptr};
        ::execv(systemctl.c_str(), const_cast<char *const *>(argv));
        ::_exit(127);
    }
    int result = 0;
    // A signal can interrupt the wait, and the child must still be collected, so EINTR only tries
    // again.
    while (::waitpid(child, &result, 0) < 0)
        if (errno != EINTR)
            return "未能重启 / could not restart korvane-alarm-hook: " + systemWords(errno);
    if (WIFEXITED(result) && WEXITSTATUS(result) == 0)
        return {};
    // If execv failed, the child left with 127, and the message then says "exit 127".
    const std::string how = WIFEXITED(result) ? "exit " + std::to_string(WEXITSTATUS(result))
                                              : "signal " + std::to_string(WTERMSIG(result));
    return "未能重启 korvane-alarm-hook（" + systemctl + " try-restart: " + how +
           "），请运行 systemctl try-restart korvane-alarm-hook / could not restart korvane-alarm-hook (" + systemctl +
           " try-restart: " + how + "); run systemctl try-restart korvane-alarm-hook";
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

Outcome addAlarm(const Layout &layout, std::string_view name, std::string_view from)
{
    const std::string n(name);
    if (!validName(name) || name == kDefaultAlarm)
        return {status::Usage,
                "报警器名称须为 1 到 32 个 a-z、0-9 或 \"-\"，且不是 default / an alarm's name is 1 to 32 "
                "of a-z, 0-9 and \"-\", and not default: " +
                    n};
    if (!rootsOwnFolder(layout.packageFolder()))
        return {status::Failed,
                "找不到软件包的程序文件夹 / no program folder of the package: " + layout.packageFolder()};
    const std::string folder = layout.folderOf(name);
    // Only the program folder decides whether the alarm exists; a settings folder without one does
    // not stop the alarm from being made.
    if (exists(folder))
        return {status::Exists, "报警器 " + n + " 已存在 / the alarm " + n + " is there already: " + folder};
    std::string content;
    // Read before anything is made, so a bad `from` or an unreadable file leaves no trace on disk.
    Outcome source = startingSettings(layout, from, content);
    if (source.status != status::Ok)
        return source;

    // The settings: a folder of the group's, made root's alone first so that
    // nobody else can put a name in it before Set.ini is there.
    struct stat st
    {
    };
    // The main settings folder is only checked, never made here; just the alarms' folder is added
    // when it is missing.
    if (!lstatOf(layout.dataFolder(), st) || !S_ISDIR(st.st_mode))
        return {status::Failed, "找不到设置文件夹 / no settings folder: " + layout.dataFolder()};
    Outcome dataAlarms = ensureRootsFolder(layout.dataAlarms(), 0755);
    if (dataAlarms.status != status::Ok)
        return dataAlarms;
    const std::string data = layout.dataFolderOf(name);
    const gid_t group = settingsGroup();
    std::string said;
    // Settings already there win: `content` is then not used and the folder's owner and mode stay
    // untouched.
    if (lstatOf(data, st)) {
        if (!S_ISDIR(st.st_mode))
            return {status::Failed, data + " 不是文件夹 / is not a folder"};
        said = "保留已有的设置 / kept the settings already in " + data + "\n";
    } else {
        if (::mkdir(data.c_str(), 0700) != 0)
            return failed("无法建立文件夹 / cannot make the folder " + data, errno);
        Outcome written = writeNewFile(data + "/Set.ini", content, 0664, group);
        if (written.status != status::Ok)
            return written;
        // Only now may the group make names in the folder. The set-group-ID bit in 02775 gives
        // files made there later the folder's group, so its other members keep their access.
        if (::chown(data.c_str(), 0, group) != 0 || ::chmod(data.c_str(), 02775) != 0)
            return failed("无法设定文件夹 / cannot set up the folder " + data, errno);
    }

    // The program folder, made whole under another name and renamed into place.
    Outcome alarms = ensureRootsFolder(layout.alarmsFolder(), 0755);
    if (alarms.status != status::Ok)
        return alarms;
    // It lies inside the alarms folder so that the rename stays within one file system, and its
    // leading dot keeps alarmNames from listing it. mkdtemp replaces the X's in place, so `work`
    // then holds the real name.
    std::string work = layout.alarmsFolder() + "/.alarm-fleet-XXXXXX";
    if (!::mkdtemp(work.data()))
        return failed("无法建立文件夹 / cannot make a folder in " + layout.alarmsFolder(), errno);
    Outcome made = putPackageFiles(layout, work);
    if (made.status == status::Ok)
        made = placeSettingsLink(layout, name, work);
    // mkdtemp makes the folder 0700, so it is opened to other users just before it takes its final
    // name, with its files and link already inside.
    if (made.status == status::Ok && (::chmod(work.c_str(), 0755) != 0 || ::rename(work.c_str(), folder.c_str()) != 0))
        made = failed("无法建立文件夹 / cannot make the folder " + folder, errno);
    if (made.status != status::Ok) {
        // Takes away only the unfinished program folder; a settings folder made above stays, and a
        // later add finds and keeps it.
        removeTree(work);
        return made;
    }
    Outcome entry = placeDesktopEntry(layout, name);
    if (entry.status != status::Ok)
        return entry;
    return {status::Ok, said + "已建立报警器 " + n + " / made the alarm " + n + ": " + folder + " (Set.ini -> " +
                            settingsLinkText(layout, name) + ")"};
}

std::vector<std::string> alarmNames(const Layout &layout)
{
    std::vector<std::string> names;
    // An alarms folder that cannot be opened, for instance before the first addAlarm, gives a list
    // of the default alarm alone.
    if (DIR *dir = ::opendir(layout.alarmsFolder().c_str())) {
        while (const dirent *e = ::readdir(dir)) {
            struct stat st
            {
            };
            const std::string name = e->d_name;
            // lstat keeps out a link to a folder, so refreshAlarms works only on real folders
            // found here.
            if (validName(name) && name != kDefaultAlarm && lstatOf(layout.folderOf(name), st) && S_ISDIR(st.st_mode))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    // Put in after the sort, so the default alarm comes first whatever the others are called;
    // gate-2 and annex give default, annex, gate-2.
    names.insert(names.begin(), std::string(kDefaultAlarm));
    return names;
}

Outcome refreshAlarms(const Layout &layout, std::vector<std::string> *refreshed)
{
    std::string said;
    for (const std::string &name : alarmNames(layout)) {
        if (name == kDefaultAlarm)
            continue;
        const std::string folder = layout.folderOf(name);
        // Root's alone, whatever happened to it.
        if (::lchown(folder.c_str(), 0, 0) != 0 || ::chmod(folder.c_str(), 0755) != 0)
            return failed("无法设定文件夹 / cannot set up the folder " + folder, errno);
        // The alarm's files are replaced one by one, not as a set. A file the package no longer
        // has is skipped, so the alarm keeps its old copy.
        Outcome put = putPackageFiles(layout, folder);
        if (put.status != status::Ok)
            return put;
        struct stat st
        {
        };
        // lstat sees any entry of that name, even a link that leads nowhere, so only a missing
        // Set.ini is put back and an existing one is never replaced.
        if (!lstatOf(folder + "/Set.ini", st)) {
            Outcome link = placeSettingsLink(layout, name, folder);
            if (link.status != status::Ok)
                return link;
        }
        // Filled as the work goes on: when a later alarm fails, the caller still learns which ones
        // were done before it.
        if (refreshed)
            refreshed->push_back(name);
        said += "已更新 / refreshed " + name + ": " + folder + "\n";
    }
    // Takes off the last line break; pop_back on an empty string is undefined, and `said` is empty
    // when there is only the default alarm.
    if (!said.empty())
        said.pop_back();
    return {status::Ok, said};
}

Outcome removeAlarm(const Layout &layout, std::string_view name, std::string *backup)
{
    const std::string n(name);
    if (name == kDefaultAlarm)
        return {status::Usage,
                "default 是软件包自身的文件夹，随软件包删除 / default is the package's own folder; it goes "
                "with the package"};
    if (!validName(name))
        return {status::Usage, "不是报警器的名称 / not an alarm's name: " + n};
    const std::string folder = layout.folderOf(name);
    const std::string data = layout.dataFolderOf(name);
    // Either part is enough, so a removal that stopped after the settings were moved can be run
    // again and finish with the program folder.
    if (!exists(folder) && !exists(data))
        return {status::NoAlarm, "没有报警器 / no alarm " + n};
    std::string kept;
    // Comes first, so when the settings cannot be kept the alarm's programs and desktop entry are
    // still there.
    Outcome settings = keepSettings(layout, name, kept);
    if (settings.status != status::Ok)
        return settings;
    // Set before the program folder is touched, so the caller knows where the settings went even
    // if a step below fails. Empty when there were none.
    if (backup)
        *backup = kept;
    if (exists(folder)) {
        // Out of the programs' way in one step, then taken apart.
        const std::string going = layout.alarmsFolder() + "/.removed-" + n + "-" + std::to_string(::getpid());
        // After this rename alarmNames no longer lists the alarm, even if taking the folder apart
        // stops halfway.
        if (::rename(folder.c_str(), going.c_str()) != 0)
            return failed("无法删除 / cannot remove " + folder, errno);
        if (!removeTree(going))
            return failed("无法删除 / cannot remove " + going, errno);
    }
    ::unlink(layout.desktopEntryOf(name).c_str());
    std::string said = "已删除报警器 " + n + " / removed the alarm " + n + ": " + folder;
    if (!kept.empty())
        said += "\n其设置保存在 / its settings are kept in " + kept;
    return {status::Ok, said};
}

} // namespace fleet
