// alarm-fleet: many alarms on one machine, each a program folder of its own.
// See --help.
#include "fleet.h"
#include "fleet_settings.h"
#include "fleet_status.h"

#include "port_link.h"

#include "platform/journal/journal.h"
#include "platform/process/process.h"
#include "platform/services/services.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace fleet;

// The exit numbers at the end of this text are written by hand, while the code returns the status
// constants. A change to one needs the same change in the other, because scripts that run the
// command go by these numbers.
constexpr const char *kUsage =
    "用法 / usage:\n"
    "  alarm-fleet add NAME [--from OTHER] [--port N DEVICE|ADDRESS]\n"
    "  alarm-fleet remove NAME | --all\n"
    "  alarm-fleet refresh\n"
    "  alarm-fleet list\n"
    "  alarm-fleet set NAME KEY VALUE [KEY VALUE ...]\n"
    "  alarm-fleet get NAME\n"
    "  alarm-fleet status [NAME] [--json] [--log FILE]\n"
    "  alarm-fleet --help | --version\n"
    "\n"
    "每个报警器是一个程序文件夹：default 即软件包的 /opt/korvane-alarm，其它在\n"
    "/opt/korvane-alarm/alarms/NAME（NAME 为 1 到 32 个 a-z、0-9 或 \"-\"），其 Set.ini 链接到\n"
    "/var/opt/korvane-alarm/alarms/NAME/Set.ini。\n"
    "Each alarm is a program folder: default is the package's /opt/korvane-alarm, the others are\n"
    "/opt/korvane-alarm/alarms/NAME (NAME: 1 to 32 of a-z, 0-9 and \"-\"), whose Set.ini links to\n"
    "/var/opt/korvane-alarm/alarms/NAME/Set.ini.\n"
    "\n"
    "add        建立报警器（root）：程序、组件、alarm-hook、Set.ini（来自模板或 --from 的报警器）、\n"
    "           桌面项“Tessaly — NAME”；--port N 同时用 alarm-port 的方式连接 COMN。\n"
    "           Makes an alarm (root): the programs, pieces and alarm-hook, Set.ini (from the\n"
    "           template or the alarm --from), the desktop entry \"Tessaly — NAME\"; --port N also\n"
    "           links its COMN as alarm-port does.\n"
    "remove     删除报警器（root）；其设置移到 /var/backups/korvane-alarm/。\n"
    "           Removes an alarm (root); its settings go to /var/backups/korvane-alarm/.\n"
    "refresh    把软件包当前的程序与组件放进每个报警器（root；软件包每次升级时运行）。\n"
    "           Puts the package's current programs and pieces into every alarm (root; every\n"
    "           upgrade of the package runs it).\n"
    "list       列出报警器及其文件夹与设置文件。 Lists the alarms, their folders and settings.\n"
    "set        像 Tessaly 的“保存并退出”一样保存 Com、Bps、Sound、Light（dialout 组成员可用），只接受\n"
    "           设置窗口能选的值：COM1..COM9；1200 2400 4800 9600 19200 38400 57600 115200；灯光\n"
    "           与声音至少一个（声音2 只能保留，不能选择）。其它值被拒绝，什么也不改。\n"
    "           Saves Com, Bps, Sound, Light as Tessaly's save does (members of dialout may), taking\n"
    "           only what the setup window can choose: COM1..COM9; 1200 2400 4800 9600 19200 38400\n"
    "           57600 115200; light or sound or both (sound 2 only kept, never chosen). Anything\n"
    "           else is refused and nothing changes.\n"
    "get        显示 Set.ini 的六个键。 Prints the six keys of Set.ini.\n"
    "status     每个报警器的端口与去向、上次动作（时间、用户、结果）及最后一帧使其所处的状态，\n"
    "           取自系统日志（journal，或 /var/log/syslog，或 --log FILE）。\n"
    "           Per alarm: its port and where it leads, the last action (when, by whom, its\n"
    "           result) and the state the last frame put it in, from the system log (the\n"
    "           journal, else /var/log/syslog, or --log FILE).\n"
    "\n"
    "退出状态 / exit status: 0 成功 done, 1 参数错误 bad arguments, 2 没有该报警器 no such alarm,\n"
    "  3 设置被拒绝 a setting refused, 4 系统拒绝了某一步 the system refused a step, 5 需要 root\n"
    "  root only, 6 报警器已存在 the alarm is there already.\n";

// Returns the exit status as well as printing, so a command can refuse its arguments with a single
// return. The message goes to standard error, which keeps the output of status --json or list free
// of it.
int usageError(const std::string &message)
{
    std::fprintf(stderr, "alarm-fleet: %s（用法见 / usage: alarm-fleet --help）\n", message.c_str());
    return status::Usage;
}

// Turns an Outcome into output and an exit status. A success is printed bare on standard output;
// anything else goes to standard error behind the program's name. An empty message prints nothing,
// but its status is still returned.
int report(const Outcome &outcome)
{
    if (!outcome.message.empty())
        std::fprintf(outcome.status == status::Ok ? stdout : stderr, "%s%s\n",
                     outcome.status == status::Ok ? "" : "alarm-fleet: ", outcome.message.c_str());
    return outcome.status;
}

// The result is an exit status, not a yes or no: Ok means the caller runs as root and may go on.
// Callers return any other value as it is, since the message has been printed here.
int needsRoot()
{
    if (runsAsRoot())
        return status::Ok;
    std::fprintf(stderr, "alarm-fleet: 只有 root 能建立、更新和删除报警器 / only root makes, refreshes and removes "
                         "alarms\n");
    return status::NotAllowed;
}

// Compares the whole name, with no prefixes or patterns. get and set ask this before they use a
// name from the command line for a folder or a save, so an unknown name ends as NoAlarm.
bool knownAlarm(const Layout &layout, const std::string &name)
{
    for (const std::string &known : alarmNames(layout))
        if (known == name)
            return true;
    return false;
}

// The hook's service learns of the alarm that came or went; its failure
// leaves the alarm as it is, with a warning.
void tellTheHook(const Layout &layout)
{
    if (const std::string warning = restartHook(layout); !warning.empty())
        std::fprintf(stderr, "alarm-fleet: 警告 / warning: %s\n", warning.c_str());
}

// Reads all its arguments before it asks for root and before it makes anything, so a mistyped
// option leaves no half-made alarm behind. After that the order is alarm, port link, hook.
int add(const Layout &layout, const std::vector<std::string> &words)
{
    if (words.size() < 2)
        return usageError("add 需要报警器名称 / add needs NAME");
    std::string from;
    int port = 0;
    std::string device;
    // An option matches only when its operands are there too. For "add hall --port 3 /dev/ttyUSB0"
    // there are five words: at i = 2 the test 2 + 2 < 5 holds, n is words[3], device is words[4],
    // and the loop ends. Without the device the test fails and --port is reported as an unknown
    // argument.
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (words[i] == "--from" && i + 1 < words.size()) {
            from = words[++i];
        } else if (words[i] == "--port" && i + 2 < words.size()) {
            const std::string &n = words[++i];
            // One character from 1 to 9, so "0" and "10" are both refused. That keeps port 0 free
            // to mean that no --port was given.
            if (n.size() != 1 || n[0] < '1' || n[0] > '9')
                return usageError("端口号须为 1 到 9 / N must be 1 to 9: " + n);
            port = n[0] - '0';
            device = words[++i];
        } else {
            return usageError("未知参数 / unknown argument: " + words[i]);
        }
    }
    if (const int root = needsRoot(); root != status::Ok)
        return root;
    // An empty from means that --from was not given. If the alarm cannot be made, neither the port
    // nor the hook is touched.
    const int made = report(addAlarm(layout, words[1], from));
    if (made != status::Ok)
        return made;
    // Without --port this stays as constructed, and the check below relies on its default status
    // being Ok.
    alarmport::PortLink link;
    if (port != 0)
        link = alarmport::linkPortTo(layout.folderOf(words[1]), port, device);
    // The hook is told before the link's result is looked at, because the alarm exists by now
    // whether or not its port could be linked.
    tellTheHook(layout);
    if (link.status != alarmport::status::Ok) {
        // The alarm stays; only its port is left to link.
        std::fprintf(stderr,
                     "alarm-fleet: %s\nalarm-fleet: 报警器已建立，串口未连接 / the alarm is made, its port is not "
                     "linked: alarm-port --folder %s link %d ...\n",
                     link.message.c_str(), layout.folderOf(words[1]).c_str(), port);
        return status::Failed;
    }
    if (port != 0)
        std::printf("COM%d -> %s\n", port, link.target.c_str());
    return status::Ok;
}

int remove(const Layout &layout, const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return usageError("remove 需要报警器名称或 --all / remove needs NAME or --all");
    if (const int root = needsRoot(); root != status::Ok)
        return root;
    // A single removal restarts the hook only when it succeeded; after a failure the removal's own
    // status is returned and the hook is left alone.
    if (words[1] != "--all") {
        const int removed = report(removeAlarm(layout, words[1]));
        if (removed == status::Ok)
            tellTheHook(layout);
        return removed;
    }
    // The package's removal (prerm) runs this; its own part stops the hook's
    // service right after, so it is not restarted here.
    int worst = status::Ok;
    // A failed removal does not stop the others. worst ends as the status of the last one that
    // failed, or Ok when none did. The default alarm is passed over, since it is the package's own
    // folder and not one that add made.
    for (const std::string &name : alarmNames(layout))
        if (name != kDefaultAlarm)
            if (const int removed = report(removeAlarm(layout, name)); removed != status::Ok)
                worst = removed;
    return worst;
}

// One line an alarm, its three fields separated by tabs. The Set.ini path is put together from the
// data folder; whether the file exists is not looked at.
int list(const Layout &layout)
{
    for (const std::string &name : alarmNames(layout))
        std::printf("%s\t%s\t%s\n", name.c_str(), layout.folderOf(name).c_str(),
                    (layout.dataFolderOf(name) + "/Set.ini").c_str());
    return status::Ok;
}

int get(const Layout &layout, const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return usageError("get 需要报警器名称 / get needs NAME");
    const std::string &name = words[1];
    if (!knownAlarm(layout, name))
        return report({status::NoAlarm, "没有报警器 / no alarm " + name});
    // The path goes through the program folder, where Set.ini may be a link. access follows links,
    // so a link whose target is gone counts as no file.
    const std::string setIni = layout.folderOf(name) + "/Set.ini";
    if (::access(setIni.c_str(), F_OK) != 0)
        return report({status::NoAlarm, "没有 / there is no " + setIni});
    for (const KeyReading &reading : readKeys(setIni)) {
        // A key that is missing is named on standard error while the others still go to standard
        // output, and the exit status stays Ok. Values come from a file, so they pass through
        // journalSafe before they are printed.
        if (reading.value)
            std::printf("%s=%s\n", reading.key.c_str(), platform::journalSafe(*reading.value).c_str());
        else
            std::fprintf(stderr, "alarm-fleet: %s 中没有 %s / no %s in %s\n", setIni.c_str(), reading.key.c_str(),
                         reading.key.c_str(), setIni.c_str());
    }
    return status::Ok;
}

int set(const Layout &layout, const std::vector<std::string> &words)
{
    // The command, the name and whole pairs make an even count of at least four: "set hall Com 3"
    // has four words, and a fifth would be a key without its value.
    if (words.size() < 4 || words.size() % 2 != 0)
        return usageError("set 需要报警器名称及成对的 KEY VALUE / set needs NAME and KEY VALUE pairs");
    if (!knownAlarm(layout, words[1]))
        return report({status::NoAlarm, "没有报警器 / no alarm " + words[1]});
    // The pairs are gathered first and handed over in one call, so setSettings can judge them
    // together before it saves.
    std::vector<SettingChange> changes;
    for (std::size_t i = 2; i + 1 < words.size(); i += 2)
        changes.push_back({words[i], words[i + 1]});
    // Opened before the save, so that lines logged during it carry the name alarm-fleet, one of
    // the idents that the status reads back.
    platform::openJournal("alarm-fleet");
    platform::SystemServices services;
    return report(setSettings(services, layout, words[1], changes));
}

int showStatus(const Layout &layout, const std::vector<std::string> &words)
{
    bool json = false;
    std::string logFile;
    std::string only;
    // The first word without leading dashes is the alarm's name; a second one is an unknown
    // argument, as is --log with no file after it. If --log is given twice, the later file counts.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--json")
            json = true;
        else if (words[i] == "--log" && i + 1 < words.size())
            logFile = words[++i];
        else if (only.empty() && !words[i].starts_with("--"))
            only = words[i];
        else
            return usageError("未知参数 / unknown argument: " + words[i]);
    }
    if (!only.empty() && !knownAlarm(layout, only))
        return report({status::NoAlarm, "没有报警器 / no alarm " + only});
    // Read once and used for every alarm below, so all of them are judged from the same reading.
    const LogReading log = logFile.empty() ? readSystemLog() : readSyslogFile(logFile);
    std::vector<AlarmStatus> alarms;
    for (const std::string &name : alarmNames(layout))
        if (only.empty() || name == only)
            alarms.push_back(alarmStatus(layout, name, log));
    const std::string text = json ? statusJson(alarms, log) : statusText(alarms, log);
    std::fputs(text.c_str(), stdout);
    // The status has been printed by now. Only a file named with --log turns an absent log into a
    // failure; without --log the command still ends with Ok.
    if (!logFile.empty() && log.kind == LogKind::None)
        return report({status::Failed, log.note});
    return status::Ok;
}

} // namespace

int main(int argc, char **argv)
{
    platform::prepareProcess(argc, argv, u"alarm-fleet");
    Layout layout;
    std::vector<std::string> words;
    // --help and --version are acted on wherever they stand, even after a command, and nothing
    // else runs then. The other words are kept in order, with the command in words[0].
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return status::Ok;
        }
        if (arg == "--version") {
            std::puts("alarm-fleet (Korvane) " ALARM_VERSION);
            return status::Ok;
        }
        // Taken only before the command; after it, --root is passed on as an ordinary word and the
        // command decides what to do with it.
        if (arg == "--root" && words.empty()) {
            if (++i >= argc)
                return usageError("--root 缺少文件夹 / --root needs a folder");
            char real[PATH_MAX];
            if (!::realpath(argv[i], real))
                return usageError(std::string("找不到文件夹 / no such folder: ") + argv[i]);
            // realpath gives no trailing slash except for "/" itself, which is stored as empty. So
            // root never ends in a slash, and a path that begins with one can follow it directly.
            layout.root = std::string(real) == "/" ? std::string() : std::string(real);
            continue;
        }
        words.push_back(arg);
    }
    if (words.empty())
        return usageError("缺少命令 / no command");
    const std::string &command = words[0];
    if (command == "add")
        return add(layout, words);
    if (command == "remove")
        return remove(layout, words);
    // refresh and list take no operands: with an extra word they match nothing here and end in the
    // unknown command message.
    if (command == "refresh" && words.size() == 1) {
        if (const int root = needsRoot(); root != status::Ok)
            return root;
        return report(refreshAlarms(layout));
    }
    if (command == "list" && words.size() == 1)
        return list(layout);
    if (command == "set")
        return set(layout, words);
    if (command == "get")
        return get(layout, words);
    if (command == "status")
        return showStatus(layout, words);
    return usageError("未知命令 / unknown command: " + command);
}
