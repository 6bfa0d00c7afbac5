#pragma once

#include "alarm_link.h"

#include <optional>
#include <string>
#include <string_view>

namespace common {

// One line that an action of Brimvale, Quorrath or Tessaly left in the system
// log (run_record.h writes them), read back: the one reader of those lines for
// every tool that shows or forwards what the programs did.
enum class Action { Start, Stop, Test, AllOff, Save };

enum class ActionResult {
    Sent,        // a frame was written: `mode`
    Failure,     // `failure` holds its number, unless it had none
    NothingDone, // the run ended before the port (another run under way, no Set.ini)
    Saved,       // a save wrote Set.ini whole
};

struct ActionEntry
{
    Action action = Action::Start;
    std::string user{}; // the user's name; empty when the user had none
    unsigned long uid = 0;
    std::string folder{};   // the program folder, as the line gives it
    std::string port{};     // the port as named (COM1); empty when the line names none
    std::string target{};   // where the port led (/dev/ttyUSB0, tcp://...)
    std::string settings{}; // the line settings (9600,n,8,1)
    std::string file{};     // a save: the file named, and the file it led to
    std::string fileTarget{};
    ActionResult result = ActionResult::NothingDone;
    std::optional<AlarmMode> mode{}; // Sent: the frame's mode
    std::optional<long> failure{};   // Failure: its number
    std::string step{};              // Failure: where it met the action (opening the port)
    std::string detail{};            // the rest: the reason, what was saved, why nothing was done
    // A failure met at or after the write of the frame: the device may have
    // taken it, so its state is unknown.
    bool frameMayHaveLeft = false;
};

// The entry of one log line (the text after "ident[pid]: "); nothing for a
// line of another form. The folder runs to the first ": " after it, as the
// programs' folders hold none.
std::optional<ActionEntry> parseActionLine(std::string_view line);

// The action's words as the line begins with them ("all off").
std::string_view actionWords(Action action);

} // namespace common
