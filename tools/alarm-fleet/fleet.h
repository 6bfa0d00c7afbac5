#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Many alarms on one machine: each is a program folder with the package's
// programs and pieces and a Set.ini of its own. The package's folder is the
// alarm "default"; the others are made, refreshed and removed here, by root.
namespace fleet {

// Exit statuses of alarm-fleet.
namespace status {
inline constexpr int Ok = 0;
inline constexpr int Usage = 1;      // bad arguments, or a name that is no alarm's name
inline constexpr int NoAlarm = 2;    // no such alarm (or its Set.ini is not there)
inline constexpr int Refused = 3;    // a setting the window cannot choose; nothing changed
inline constexpr int Failed = 4;     // the system refused a step (the save, a copy, a folder)
inline constexpr int NotAllowed = 5; // only root makes, refreshes and removes alarms
inline constexpr int Exists = 6;     // the alarm is there already
} // namespace status

inline constexpr std::string_view kDefaultAlarm = "default";

// What every alarm's folder holds of the package's: the three programs, the
// box piece, the network line module and the monitoring hook.
inline constexpr std::array<std::string_view, 6> kFolderFiles{
    "brimvale", "quorrath", "tessaly", "korvane-alarm-box.so", "korvane-remote-line.so", "alarm-hook",
};

// The places of the package, below `root` ("" on the system itself; a test's
// package root otherwise). Links that the tool makes name paths below it too.
struct Layout
{
    std::string root;

    std::string path(std::string_view inside) const { return root + std::string(inside); }
    std::string packageFolder() const { return path("/opt/korvane-alarm"); }
    std::string alarmsFolder() const { return packageFolder() + "/alarms"; }
    std::string dataFolder() const { return path("/var/opt/korvane-alarm"); }
    std::string dataAlarms() const { return dataFolder() + "/alarms"; }
    std::string templateFile() const { return path("/usr/share/korvane-alarm/Set.ini"); }
    std::string backups() const { return path("/var/backups/korvane-alarm"); }
    std::string desktopFolder() const { return path("/usr/local/share/applications"); }

    // The alarm's program folder and the folder of its settings.
    std::string folderOf(std::string_view name) const;
    std::string dataFolderOf(std::string_view name) const;
    std::string desktopEntryOf(std::string_view name) const;
};

// 1 to 32 of a-z, 0-9 and "-".
bool validName(std::string_view name);

struct Outcome
{
    int status = status::Ok;
    std::string message; // what was done, or why not (UTF-8, Chinese and English)
};

// Makes the alarm: its program folder (root's, 0755) with the package's
// files and a Set.ini link of root's to the settings folder's (root:dialout
// 2775, the file 0664), whose content comes from the template or from the
// alarm `from`; and its desktop entry.
Outcome addAlarm(const Layout &layout, std::string_view name, std::string_view from = {});

// Puts the package's current files into every alarm's folder (each in one
// step, a new file renamed over the old), and gives back a missing Set.ini
// link. `refreshed` gets the alarms' names.
Outcome refreshAlarms(const Layout &layout, std::vector<std::string> *refreshed = nullptr);

// Removes the alarm's folder and desktop entry; its settings folder is moved,
// root's alone, to the backups (`backup` gets where).
Outcome removeAlarm(const Layout &layout, std::string_view name, std::string *backup = nullptr);

// The hook's service (alarm-hook serve) lists the alarms when it starts: after
// an alarm came or went, systemd restarts it, where systemd runs and knows the
// unit (systemctl try-restart, by its path in /usr/bin or /bin below the root;
// no shell). Empty when done or not called for, else a warning: the alarm
// itself is made or removed all the same.
std::string restartHook(const Layout &layout);

// "default", then the alarms of the alarms folder by name.
std::vector<std::string> alarmNames(const Layout &layout);

// Whether the program runs as root.
bool runsAsRoot();

} // namespace fleet
