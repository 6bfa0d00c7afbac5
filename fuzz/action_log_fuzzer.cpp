// The reader of the programs' log lines (common/action_log.h), which reads
// whatever reaches the log under the programs' names. Checked two ways:
// - on arbitrary text: no crash or hang; what is read has an action, and a
//   sent frame's mode is one of the six;
// - a line that the programs' writer makes of fuzzed fields (a folder of any
//   bytes without ": ", a port, where it led, a result) reads back to them.

#include "fuzz_support.h"

#include "common/action_log.h"
#include "common/run_record.h"
#include "platform/failure/failure.h"
#include "platform/files/native_path.h"
#include "platform/journal/journal.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include <unistd.h>

namespace {

constexpr const char *kActions[] = {"start", "stop", "test", "all off", "save"};
constexpr const char *kSteps[] = {"opening the port", "writing the frame", "closing the port", "reading Set.ini"};

// Letters of a path that a device or a network line may have.
std::string plainPath(FuzzedDataProvider &in)
{
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-";
    std::string path = "/";
    const int length = in.ConsumeIntegralInRange<int>(1, 40);
    for (int i = 0; i < length; ++i)
        path += letters[in.ConsumeIntegralInRange<std::size_t>(0, letters.size() - 1)];
    return path;
}

void checkRoundTrip(FuzzedDataProvider &in)
{
    common::RunRecord record;
    record.action = kActions[in.ConsumeIntegralInRange<int>(0, 3)];
    std::string folder = in.ConsumeRandomLengthString(64);
    if (folder.empty() || folder.find(": ") != std::string::npos)
        return;
    record.folder = platform::pathFromNative(folder);
    record.port = platform::fromAscii("COM" + std::to_string(in.ConsumeIntegralInRange<int>(1, 9)));
    const std::string target = plainPath(in);
    record.target = platform::pathFromNative(target);
    const std::string settings = std::to_string(in.ConsumeIntegralInRange<int>(1, 999999)) + ",n,8,1";
    record.settings = platform::fromAscii(settings);
    const int mode = in.ConsumeIntegralInRange<int>(0, 5);
    const bool failed = in.ConsumeBool();
    const int number = in.ConsumeIntegral<std::int32_t>();
    const char *step = kSteps[in.ConsumeIntegralInRange<int>(0, 3)];
    if (failed) {
        record.step = step;
        record.failure = platform::Failure(number, "", in.ConsumeRandomLengthString(40));
    } else {
        record.sent = static_cast<common::AlarmMode>(mode);
    }

    const std::string line = platform::journalSafe(common::journalLine(record));
    const std::optional<common::ActionEntry> entry = common::parseActionLine(line);
    if (!entry)
        alarmfuzz::fail("a written line is not read", QString::fromStdString(line));
    if (common::actionWords(entry->action) != record.action)
        alarmfuzz::fail("another action", QString::fromStdString(line));
    if (entry->uid != ::getuid())
        alarmfuzz::fail("another uid", QString::fromStdString(line));
    if (entry->folder != platform::journalSafe(platform::nativePath(record.folder)))
        alarmfuzz::fail("another folder", QString::fromStdString(line));
    if (entry->port != platform::toUtf8(record.port) || entry->target != target || entry->settings != settings)
        alarmfuzz::fail("another port, target or settings", QString::fromStdString(line));
    if (failed) {
        if (entry->result != common::ActionResult::Failure || entry->failure != number || entry->step != step)
            alarmfuzz::fail("another failure", QString::fromStdString(line));
    } else if (entry->result != common::ActionResult::Sent || entry->mode != static_cast<common::AlarmMode>(mode)) {
        alarmfuzz::fail("another frame", QString::fromStdString(line));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (const std::optional<common::ActionEntry> entry = common::parseActionLine(text)) {
        if (common::actionWords(entry->action).empty())
            alarmfuzz::fail("an entry without an action", QString::fromUtf8(text.data(), static_cast<int>(size)));
        if (entry->result == common::ActionResult::Sent && (!entry->mode || static_cast<int>(*entry->mode) > 5))
            alarmfuzz::fail("a sent frame without its mode", QString::fromUtf8(text.data(), static_cast<int>(size)));
    }
    FuzzedDataProvider in(data, size);
    checkRoundTrip(in);
    return 0;
}
