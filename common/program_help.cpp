#include "program_help.h"

#include "settings.h"

#include "platform/files/native_path.h"
#include "platform/process/startup.h"

#include <cstring>

#ifndef ALARM_VERSION
#error "ALARM_VERSION comes from the build"
#endif

namespace common {

namespace {

// The part of the usage that differs: what the program does, and its statuses.
struct ProgramHelp
{
    const char *title;
    const char *what;
    // Null for a program whose statuses are the shared kCommandStatuses; helpText() makes that
    // choice.
    const char *statuses;
};

// The pointers lead to string literals, so the returned struct can be copied freely and never owns
// or frees anything. Each title must begin with the program's name and a space, because
// versionText() cuts the name out of it.
ProgramHelp helpOf(Program program)
{
    switch (program) {
    case Program::Tessaly:
        return {"Tessaly 报警器设置工具 / the alarm's setup tool",
                "选择串口、波特率和工作状态，在设备上试用（参数测试、全部关闭），并保存到 Set.ini。\n"
                "需要图形显示。\n"
                "Choose port, baud rate and working state, try them on the device (参数测试,\n"
                "全部关闭) and save them to Set.ini. Needs a display.\n",
                "  0 正常结束 ended normally (保存并退出 or the close box)\n"
                "  2 没有 Set.ini no Set.ini beside the program\n"
                "  3 未捕获的错误 a failure no handler traps (a bad setting, a failed save)\n"
                "  5 没有图形显示 no display\n"};
    case Program::Brimvale:
        return {"Brimvale 报警器启动程序 / the alarm's start program",
                "按 Set.ini 的 Com、Bps、Light、Sound 打开串口，写出一帧使报警器进入设定的工作状态，\n"
                "然后结束。\n"
                "Opens the port of Com at the rate of Bps, writes the one frame for Light and\n"
                "Sound, and ends.\n",
                nullptr};
    case Program::Quorrath:
        return {"Quorrath 报警器停止程序 / the alarm's stop program",
                "按 Set.ini 的 Com、Bps 打开串口，写出全部关闭的一帧（灯和声音都关），然后结束。\n"
                "Opens the port of Com at the rate of Bps, writes the all-off frame (light and\n"
                "sound off), and ends.\n",
                nullptr};
    }
    return {};
}

// Brimvale and Quorrath end with the same set of statuses, so the list stands here once instead of
// in both of their entries.
constexpr const char *kCommandStatuses =
    "  0 已写出帧 the frame was written to the port\n"
    "  1 本用户已在运行本程序 the same user already runs this program (nothing done)\n"
    "  2 没有 Set.ini no Set.ini beside the program\n"
    "  3 未捕获的错误 a failure no handler traps, such as a setting that is no number\n"
    "  4 串口无法打开或写出失败 the port could not be opened or the frame not written\n";

} // namespace

std::string_view commandName(Program program)
{
    switch (program) {
    case Program::Tessaly:
        return "tessaly";
    case Program::Brimvale:
        return "brimvale";
    case Program::Quorrath:
        return "quorrath";
    }
    return {};
}

std::string helpText(Program program, std::string_view settingsFile)
{
    const ProgramHelp help = helpOf(program);
    const std::string name(commandName(program));
    std::string text = std::string(help.title) + "\n\n";
    text += "用法 / usage: " + name + " [--help | --version]\n\n";
    text += help.what;
    text += "\n设置文件 / settings: ";
    text += platform::shownPath(settingsFile);
    text += "\n  （程序文件所在的文件夹，不是当前目录 / the program file's folder, not the working directory）\n";
    const std::string log = platform::systemLogPlace(name);
    if (program != Program::Tessaly) {
        text += "没有图形显示时，消息框成为标准错误上的一行（标题<TAB>文字）。\n"
                "Without a display each message box is one line on standard error (title<TAB>text).\n"
                "其它参数一律忽略 / any other argument is ignored.\n";
        text += "每次运行在系统日志中留下一行 / each run leaves one line in the system log:\n" + log;
    } else {
        text += "每次参数测试、全部关闭和保存在系统日志中留下一行 / each test, all-off and save leaves\n"
                "one line in the system log: " +
                log;
    }
    text += "\n退出状态 / exit status:\n";
    text += help.statuses ? help.statuses : kCommandStatuses;
    return text;
}

std::string versionText(Program program)
{
    // For Brimvale the first space of the title stands at index 8, so substr(0, 8) leaves
    // "Brimvale", and the line becomes "Brimvale (Korvane) " followed by the version.
    const ProgramHelp help = helpOf(program);
    const std::string_view title(help.title);
    // The program's own name, as the title begins.
    return std::string(title.substr(0, title.find(' '))) + " (Korvane) " ALARM_VERSION "\n";
}

bool answerHelpOrVersion(const platform::Services &services, int argc, char **argv, Program program)
{
    if (argc != 2 || argv == nullptr || argv[1] == nullptr)
        return false;
    std::string text;
    if (std::strcmp(argv[1], "--help") == 0)
        text = helpText(program, platform::nativePath(settingsPath(services)));
    else if (std::strcmp(argv[1], "--version") == 0)
        text = versionText(program);
    else
        return false;
    // A closed or full standard output loses the text, not the status: the
    // request was answered and nothing was done.
    platform::writeAnswer(text);
    return true;
}

} // namespace common
