/*
 * Reads a log line from left to right through a string_view that loses each part as it is
 * recognised: action, user and uid, folder, subject, result. parseActionLine leads; takePrefix and
 * takeNumber cut what they recognise off the front or leave the text as it was, so a caller can
 * try another form. The subject has no end mark of its own, so resultStarts finds the result
 * before takeSubject and takeResult fill the entry. A required part that does not fit ends the
 * parse with nullopt, and no half-filled entry gets out.
 */
#include "action_log.h"

#include <array>
#include <charconv>

namespace common {

namespace {

struct ActionName
{
    Action action;
    std::string_view words;
};

// Serves both ways, for reading a line and for actionWords. An Action without a row here is not
// recognised in a line, and its words come out empty.
constexpr std::array<ActionName, 5> kActions{{
    {Action::Start, "start"},
    {Action::Stop, "stop"},
    {Action::Test, "test"},
    {Action::AllOff, "all off"},
    {Action::Save, "save"},
}};

// Where the run_record.h lines name a step, a failure at these met the frame
// on its way or after it.
constexpr std::array<std::string_view, 2> kStepsAfterTheWrite{"writing the frame", "closing the port"};
// The words a line adds when the frame may have reached the device.
constexpr std::string_view kMayHaveArrived = "the frame may have arrived";

bool takePrefix(std::string_view &text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// from_chars takes no leading blank or plus sign, and a minus only for signed types. Overflow
// gives nullopt just as missing digits do, and text then stays untouched.
template <typename Number> std::optional<Number> takeNumber(std::string_view &text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Does the result of the line begin here?
bool resultStarts(std::string_view text)
{
    if (text.starts_with("sent ") || text.starts_with("nothing done") || text.starts_with("saved whole"))
        return true;
    if (!text.starts_with("failure"))
        return false;
    text.remove_prefix(7);
    // What follows the word has to fit too, so a subject that merely starts with it, such as
    // "failures.ini", is not taken for a result.
    return text.empty() || text.starts_with(": ") || text.starts_with(" at ") ||
           (text.size() > 1 && text[0] == ' ' && (isDigit(text[1]) || text[1] == '-'));
}

// "PORT[ -> TARGET][ (SETTINGS)]", or a save's "FILE[ -> FILE]".
void takeSubject(ActionEntry &entry, std::string_view subject)
{
    if (entry.action == Action::Save) {
        const std::size_t arrow = subject.find(" -> ");
        entry.file = subject.substr(0, arrow);
        if (arrow != std::string_view::npos)
            entry.fileTarget = subject.substr(arrow + 4);
        return;
    }
    // The settings come off the end first, or they would stay in target. In "COM1 -> /dev/ttyUSB0
    // (9600,n,8,1)" the " (" is at 20 of 33 characters, and substr(22, 10) gives 9600,n,8,1.
    if (subject.ends_with(')')) {
        const std::size_t open = subject.rfind(" (");
        if (open != std::string_view::npos) {
            entry.settings = subject.substr(open + 2, subject.size() - open - 3);
            subject = subject.substr(0, open);
        }
    }
    const std::size_t arrow = subject.find(" -> ");
    entry.port = subject.substr(0, arrow);
    if (arrow != std::string_view::npos)
        entry.target = subject.substr(arrow + 4);
}

bool takeResult(ActionEntry &entry, std::string_view result)
{
    if (takePrefix(result, "sent ")) {
        // "light on, sound 1 (mode 1)"
        const std::size_t open = result.rfind(" (mode ");
        if (open == std::string_view::npos || !result.ends_with(')'))
            return false;
        std::string_view number = result.substr(open + 7, result.size() - open - 8);
        const std::optional<int> mode = takeNumber<int>(number);
        // The number has to fill the brackets and be an index of kFrames; only then is it cast to
        // AlarmMode.
        if (!mode || !number.empty() || *mode < 0 || *mode >= static_cast<int>(kFrames.size()))
            return false;
        entry.result = ActionResult::Sent;
        entry.mode = static_cast<AlarmMode>(*mode);
        entry.detail = result.substr(0, open);
        return true;
    }
    if (takePrefix(result, "nothing done")) {
        entry.result = ActionResult::NothingDone;
        takePrefix(result, ": ");
        entry.detail = result;
        return true;
    }
    if (takePrefix(result, "saved whole")) {
        entry.result = ActionResult::Saved;
        takePrefix(result, ":");
        takePrefix(result, " ");
        entry.detail = result;
        return true;
    }
    if (!takePrefix(result, "failure"))
        return false;
    entry.result = ActionResult::Failure;
    // "failure 8012 at opening the port: ...", or without a number "failure
    // at reading Set.ini: ..." and "failure: ...".
    if (takePrefix(result, " ") && !result.starts_with("at ")) {
        // "failure 8012 at opening the port: ..." is down to "8012 at ..." here: the number is
        // taken, then the blank after it, and "at " is left to introduce the step.
        entry.failure = takeNumber<long>(result);
        if (!entry.failure)
            return false;
        takePrefix(result, " ");
    }
    if (takePrefix(result, "at ")) {
        const std::size_t end = result.find(": ");
        entry.step = result.substr(0, end);
        // The ": " is kept, so that the line below strips it alike for failures with and without a
        // step.
        result = end == std::string_view::npos ? std::string_view() : result.substr(end);
    }
    takePrefix(result, ": ");
    entry.detail = result;
    for (std::string_view step : kStepsAfterTheWrite)
        if (entry.step == step)
            entry.frameMayHaveLeft = true;
    if (result.find(kMayHaveArrived) != std::string_view::npos)
        entry.frameMayHaveLeft = true;
    return true;
}

} // namespace

std::string_view actionWords(Action action)
{
    for (const ActionName &name : kActions)
        if (name.action == action)
            return name.words;
    return {};
}

std::optional<ActionEntry> parseActionLine(std::string_view line)
{
    ActionEntry entry;
    bool named = false;
    for (const ActionName &name : kActions) {
        if (line.starts_with(name.words) && line.substr(name.words.size()).starts_with(" by ")) {
            entry.action = name.action;
            line.remove_prefix(name.words.size() + 4);
            named = true;
            break;
        }
    }
    if (!named)
        return std::nullopt;

    // "korvane-op1 (uid 1001)", or "uid 1001" for a user without a name.
    if (!takePrefix(line, "uid ")) {
        const std::size_t open = line.find(" (uid ");
        if (open == 0 || open == std::string_view::npos)
            return std::nullopt;
        entry.user = line.substr(0, open);
        line.remove_prefix(open + 6);
        const std::optional<unsigned long> uid = takeNumber<unsigned long>(line);
        if (!uid || !takePrefix(line, ")"))
            return std::nullopt;
        entry.uid = *uid;
    } else {
        const std::optional<unsigned long> uid = takeNumber<unsigned long>(line);
        if (!uid)
            return std::nullopt;
        entry.uid = *uid;
    }

    // Lines written before they named the folder have none.
    if (takePrefix(line, " in ")) {
        const std::size_t end = line.find(": ");
        if (end == 0 || end == std::string_view::npos)
            return std::nullopt;
        entry.folder = line.substr(0, end);
        // Leaves the ": " in place, as the check below asks for it whether or not a folder was
        // named.
        line.remove_prefix(end);
    }
    if (!takePrefix(line, ": "))
        return std::nullopt;

    // The subject, if any, ends where the result begins.
    std::size_t at = 0;
    // Tries the start, then each place after a ": ". In "COM1: failure 8005" the start is no
    // result, the separator is at 4 and at becomes 6, which leaves the first 4 characters as the
    // subject. A ": " inside the subject does not end it unless a result begins right after.
    while (!resultStarts(line.substr(at))) {
        const std::size_t next = line.find(": ", at);
        if (next == std::string_view::npos)
            return std::nullopt;
        at = next + 2;
    }
    // at == 0 means that the line names no subject, so port and file stay empty.
    if (at > 0)
        takeSubject(entry, line.substr(0, at - 2));
    if (!takeResult(entry, line.substr(at)))
        return std::nullopt;
    return entry;
}

} // namespace common
