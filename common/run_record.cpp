/*
 * Turns a RunRecord into words for two readers: one line for the system log and, on a terminal,
 * the cause of a failure. The take functions copy in what the serial control and the written frame
 * showed; the rest only read the record. What gets said follows from which fields are set, so a
 * caller fills them first and then calls journalRun or tellCauseOnTerminal. The two draw on
 * different fields and need no order between them.
 */
#include "run_record.h"

#include "platform/journal/journal.h"
#include "platform/serial/operator_cause.h"
#include "platform/files/native_path.h"
#include "platform/process/program_folder.h"
#include "platform/serial/serial_control.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace common {

namespace {

using platform::Text;
using platform::TextView;

// A path by its bytes; the journal and the terminal make them safe to show.
std::string pathWords(TextView path)
{
    return platform::nativePath(path);
}

// "COM1 -> /dev/ttyUSB0 (9600,n,8,1)", or the file of a save.
std::string subject(const RunRecord &record)
{
    // A record with a file is described by the file alone, even if a port is also set.
    if (!record.file.empty()) {
        // Set.ini may be a link to the file that is written (the package's is).
        std::string words = pathWords(record.file);
        // The arrow is added only when the resolved path is not empty and differs, so a plain file
        // is not logged as leading to itself.
        const std::string resolved = platform::canonicalPath(platform::nativePath(record.file));
        if (!resolved.empty() && resolved != words)
            words += " -> " + resolved;
        return words;
    }
    // Without a port, a target or settings go unmentioned too, and the empty result makes
    // journalLine leave out this part with its ": ".
    if (record.port.empty())
        return {};
    std::string words = platform::toUtf8(record.port);
    if (!record.target.empty())
        words += " -> " + pathWords(record.target);
    if (!record.settings.empty())
        words += " (" + platform::toUtf8(record.settings) + ")";
    return words;
}

// The reason of a failure in words: the system's, else what the failure
// says of itself.
std::string reasonOf(const platform::Failure &failure)
{
    // causeLine uses cause() alone, so a detail can reach the log line but not the terminal line.
    if (!failure.cause().empty())
        return failure.cause();
    return failure.detail();
}

} // namespace

void RunRecord::takePort(TextView portName, const platform::SerialControl &control)
{
    port = portName;
    target = control.target();
    settings = control.settings();
}

void RunRecord::takeSent(TextView frame)
{
    // A frame text without an entry leaves `sent` as it was.
    if (const FrameEntry *entry = frameEntryOf(frame))
        sent = entry->mode;
}

std::string journalLine(const RunRecord &record)
{
    // The wording and the ": " between the parts are a format that parseActionLine reads back, so
    // a change here needs the same change there. A start may give "start by ... in ...: COM1 ->
    // /dev/ttyUSB0 (9600,n,8,1): sent ... (mode 3)".
    std::string line = std::string(record.action) + " by " + platform::runningUser() + " in " +
                       pathWords(record.folder.empty() ? platform::programFolder() : record.folder);
    const std::string where = subject(record);
    if (!where.empty())
        line += ": " + where;
    // One result is logged: a failure hides a missing piece, and either hides a sent frame.
    if (record.failure) {
        line += ": failure " + std::to_string(record.failure->number());
        if (!record.step.empty())
            line += " at " + std::string(record.step);
        const std::string reason = reasonOf(*record.failure);
        if (!reason.empty())
            line += ": " + reason;
        if (record.failure->frameMayHaveArrived())
            line += "; the frame may have arrived";
    } else if (!record.missingPiece.empty()) {
        line += ": failure";
        if (!record.step.empty())
            line += " at " + std::string(record.step);
        line += ": missing piece of the system: " + record.missingPiece;
    } else if (record.sent) {
        // The mode is used directly as the index into kFrames, so that table must stay in the
        // order of AlarmMode's values.
        line += std::string(": sent ") + kFrames[static_cast<std::size_t>(*record.sent)].words + " (mode " +
                std::to_string(static_cast<int>(*record.sent)) + ")";
    }
    const bool failed = record.failure || !record.missingPiece.empty();
    if (!record.outcome.empty())
        line += (failed ? "; " : ": ") + record.outcome;
    return line;
}

void journalRun(platform::Services &services, const RunRecord &record)
{
    // The same test as in journalLine, so level and wording agree. A record with only `missing`
    // set goes out as a Notice.
    const bool failed = record.failure || !record.missingPiece.empty();
    services.journal(failed ? platform::JournalLevel::Error : platform::JournalLevel::Notice, journalLine(record));
}

std::string causeLine(const RunRecord &record)
{
    // With no failure, only an absent file gives a line; a missingPiece is not looked at here.
    if (!record.failure) {
        if (record.missing.empty())
            return {};
        const std::string file = pathWords(record.missing);
        return "原因 / cause: 没有 " + file + " / there is no " + file;
    }
    const platform::Failure &failure = *record.failure;
    namespace fn = platform::failure_number;
    const std::string port = platform::toUtf8(record.port);
    const std::string target = pathWords(record.target);
    std::string words;
    // The causes are tried from the most specific to the most general. A case that finds nothing
    // to say leaves `words` empty, and the tests after the switch take over.
    switch (failure.systemError()) {
    case EACCES:
    case EPERM:
        // The target comes first, and a save, which has no target, falls back to its file.
        words = platform::accessCause(record.target.empty() ? record.file : record.target);
        break;
    // With no target there is no path to call absent. If the failure is InvalidPortNumber and the
    // port is COM1, the test after the switch then says that COM1 names no port.
    case ENOENT:
    case ENOTDIR:
        if (!record.target.empty())
            words = port + " 指向 " + target + "，它不存在 / " + port + " leads to " + target + ", which is not there";
        break;
    case EWOULDBLOCK:
    case EBUSY: {
        const std::string holder = platform::deviceHolder(record.target);
        words = "另一个程序正在使用 " + target + (holder.empty() ? "" : "：" + holder) +
                " / another program is using " + target + (holder.empty() ? "" : ": " + holder);
        break;
    }
    default:
        break;
    }
    if (words.empty() && failure.number() == fn::InvalidPortNumber && record.target.empty() && !port.empty())
        words = port + " 不对应任何串口 / " + port + " names no port";
    // The line had taken the whole frame when it failed: a run that ends
    // with 57 may still have set the alarm.
    if (words.empty() && failure.frameMayHaveArrived()) {
        // The same cause twice, in full-width brackets for the Chinese half and plain ones for the
        // English; without a cause both vanish.
        const std::string why = failure.cause().empty() ? std::string() : "（" + failure.cause() + "）";
        const std::string whyEn = failure.cause().empty() ? std::string() : " (" + failure.cause() + ")";
        words = (target.empty() ? std::string() : target + ": ") + "帧已写出，但未得到确认" + why +
                "，帧可能已经到达 / the frame was written but not confirmed" + whyEn + "; the frame may have arrived";
    }
    // Else the system's words; a failure without them says no more than its box.
    if (words.empty()) {
        if (failure.cause().empty())
            return {};
        words = (target.empty() ? std::string() : target + ": ") + failure.cause();
    }
    return "原因 / cause: " + words;
}

void tellCauseOnTerminal(const RunRecord &record)
{
    // Tested before causeLine, so the access and device holder lookups are not made when nobody
    // would see the line.
    if (!platform::standardErrorIsTerminal())
        return;
    const std::string line = causeLine(record);
    // A file name can carry no control character to the terminal.
    if (!line.empty())
        std::fprintf(stderr, "%s\n", platform::journalSafe(line).c_str());
}

} // namespace common
