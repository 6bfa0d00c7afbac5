#pragma once

#include "alarm_link.h"

#include "platform/failure/failure.h"
#include "platform/services/services.h"
#include "platform/text/text.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class SerialControl;
}

namespace common {

// What one action of a program came to: a start or stop run, a test, an
// all-off or a save of the setup tool. It becomes the action's one line in
// the system log, and on a terminal the cause of a failure.
struct RunRecord
{
    std::string_view action; // "start", "stop", "test", "all off", "save"
    platform::Text folder;   // the alarm's program folder; empty: the running program's
    platform::Text port;     // the port as named (COM1); empty when none was read
    platform::Text target;   // where it led (/dev/ttyUSB0, a network line)
    platform::Text settings; // the line settings (9600,n,8,1)
    platform::Text file;     // the file a save wrote
    std::string_view step;   // what the action was doing; a failure met it there
    std::optional<AlarmMode> sent;
    std::optional<platform::Failure> failure;
    std::string outcome;    // how an action ended that neither sent nor failed
    platform::Text missing; // the file whose absence ended the action
    // A piece of the system that could not be had (its name and why): an
    // untrapped end without a failure number.
    std::string missingPiece;

    // The port, where it led and its settings, from the serial control after
    // an opening (failed or not).
    void takePort(platform::TextView portName, const platform::SerialControl &control);
    // The frame text that was written.
    void takeSent(platform::TextView frame);
};

// The log line: who did what, in which program folder (the alarm), on which
// port or file, and what came of it. action_log.h reads it back.
std::string journalLine(const RunRecord &record);
// Sends it to the system log of `services`.
void journalRun(platform::Services &services, const RunRecord &record);

// The cause of a failed action in words, for an operator at a terminal: one
// line, in Chinese and English, that begins "原因 / cause: "; empty when there
// is nothing to say beyond the box.
std::string causeLine(const RunRecord &record);
// Writes causeLine() on standard error when it is a terminal; a script that
// reads standard error sees it unchanged.
void tellCauseOnTerminal(const RunRecord &record);

} // namespace common
