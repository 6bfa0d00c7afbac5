/*
 * Finds alarms by looking at the disk: a folder counts as one when it holds both executables.
 * scanFleet builds the list afresh on each call and stores every folder beside its link-free form,
 * which alarmOfFolder then matches against the folder a log line names. No state is kept between
 * calls.
 */
#include "fleet.h"

#include "config.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace alarmmqtt {

namespace {

bool isProgram(const std::string &path)
{
    struct stat info
    {
    };
    // The regular-file test matters because a directory normally has execute permission too and
    // would pass access alone.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool holdsAlarm(const std::string &folder)
{
    return isProgram(folder + "/brimvale") && isProgram(folder + "/quorrath");
}

std::string canonical(const std::string &path)
{
    char resolved[PATH_MAX];
    // A path that cannot be resolved is returned unchanged, so callers get a usable string either
    // way.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

std::vector<Alarm> scanFleet(const std::string &fleet)
{
    std::vector<Alarm> alarms;
    if (holdsAlarm(fleet))
        alarms.push_back({"default", fleet, canonical(fleet)});
    const std::string holder = fleet + "/alarms";
    if (DIR *dir = ::opendir(holder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // `default` is the fleet folder's own alarm; a folder of that name
            // would give two alarms one topic.
            if (!validAlarmName(name) || name == "default")
                continue;
            const std::string folder = holder + "/" + name;
            if (holdsAlarm(folder))
                alarms.push_back({name, folder, canonical(folder)});
        }
        ::closedir(dir);
    }
    std::sort(alarms.begin(), alarms.end(), [](const Alarm &a, const Alarm &b) { return a.name < b.name; });
    return alarms;
}

const Alarm *alarmOfFolder(const std::vector<Alarm> &alarms, const std::string &folder)
{
    // Plain string comparison comes first, so realpath runs only when neither stored spelling
    // matches. The result points into `alarms` and holds only until that vector changes.
    for (const Alarm &alarm : alarms)
        if (alarm.canonical == folder || alarm.folder == folder)
            return &alarm;
    const std::string resolved = canonical(folder);
    for (const Alarm &alarm : alarms)
        if (alarm.canonical == resolved)
            return &alarm;
    return nullptr;
}

} // namespace alarmmqtt
