/*
 * Reads and changes the settings of one alarm's Set.ini. A request goes through setSettings: the
 * name and the file are checked, the present keys are read through the programs' own reader,
 * refusal judges the changes against them, and one call then writes the accepted pairs. A refused
 * request returns before any write or save record, while a save that was tried is logged both when
 * it succeeds and when it throws a platform::Failure. Nothing is remembered between calls, so each
 * request is judged against what the file holds at that moment.
 */
#include "fleet_settings.h"

#include "common/pub_ini.h"
#include "common/run_record.h"

#include "platform/boxes/message_box.h"
#include "platform/failure/failure.h"
#include "platform/files/file_exists.h"
#include "platform/files/native_path.h"
#include "platform/services/services.h"

#include <algorithm>
#include <array>

namespace fleet {

namespace {

// readKeys gives its readings in this order. WorkTime and Shutup are read only: refusal turns down
// a change of either.
constexpr std::array<std::string_view, 6> kKeys{"Com", "Bps", "Sound", "Light", "WorkTime", "Shutup"};
// The entries of the window's two lists.
constexpr std::array<std::string_view, 9> kPorts{"COM1", "COM2", "COM3", "COM4", "COM5",
                                                 "COM6", "COM7", "COM8", "COM9"};
// Entries are compared as text, not as numbers, so "09600" is refused although "9600" is listed.
constexpr std::array<std::string_view, 8> kRates{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};

template <std::size_t N> bool oneOf(const std::array<std::string_view, N> &entries, std::string_view value)
{
    return std::find(entries.begin(), entries.end(), value) != entries.end();
}

template <std::size_t N> std::string listed(const std::array<std::string_view, N> &entries)
{
    std::string words;
    for (std::string_view entry : entries)
        words += (words.empty() ? "" : ", ") + std::string(entry);
    return words;
}

// The first reading with the key decides. A key that is not in the list and a key that has no
// value both come back as nullopt.
std::optional<std::string> valueOf(const std::vector<KeyReading> &readings, std::string_view key)
{
    for (const KeyReading &reading : readings)
        if (reading.key == key)
            return reading.value;
    return std::nullopt;
}

// Takes exactly one character from 0 to 9; "", "12" and "-1" give nullopt. A caller therefore has
// only the upper bound left to test.
std::optional<int> digit(const std::optional<std::string> &value)
{
    if (!value || value->size() != 1 || (*value)[0] < '0' || (*value)[0] > '9')
        return std::nullopt;
    return (*value)[0] - '0';
}

// The reader's boxes as the answer they give: a box was shown, answered with
// its default button; the rest as the system has it.
class BoxesAsAnswers final : public platform::Services
{
public:
    // Goes to true at the first box and is not set back, so one object can answer for one key
    // only.
    bool shown = false;

    int showBox(const platform::BoxRequest &request) override
    {
        // The default button is returned at once, so the reader goes on without anyone at a
        // screen.
        shown = true;
        return platform::defaultButton(request.style);
    }
    void wait(std::chrono::milliseconds duration) override { m_system.wait(duration); }
    void journal(platform::JournalLevel level, std::string_view line) override { m_system.journal(level, line); }
    platform::Text programFolder() const override { return m_system.programFolder(); }
    platform::Text programName() const override { return m_system.programName(); }

private:
    platform::SystemServices m_system;
};

} // namespace

std::vector<KeyReading> readKeys(const std::string &setIni)
{
    const platform::Text path = platform::pathFromNative(setIni);
    std::vector<KeyReading> readings;
    // The box object is made anew for each key. With one object for the whole loop, a missing Com
    // would make the five keys after it look missing too.
    for (std::string_view key : kKeys) {
        // The reader's own box says the key was not found; here that is the
        // answer, not a box.
        BoxesAsAnswers boxes;
        const platform::Text value = common::Ini_Read(boxes, path, u"System", platform::fromUtf8(key));
        // Whatever the reader returns along with a box is dropped. A value that is empty but came
        // without a box stays an empty string, which is not the same as no value.
        readings.push_back({std::string(key), boxes.shown ? std::nullopt : std::optional(platform::toUtf8(value))});
    }
    return readings;
}

std::optional<std::string> refusal(const std::vector<KeyReading> &current, const std::vector<SettingChange> &changes)
{
    // Both start as the file's values and are overwritten by the changes, so the check after the
    // loop sees the pair as it would stand after the save.
    std::optional<std::string> light = valueOf(current, "Light");
    std::optional<std::string> sound = valueOf(current, "Sound");
    // Taken before the loop can overwrite sound, so the rule for sound 2 depends on the file and
    // not on an earlier change in the list. A Sound that is missing or no digit compares unequal
    // to 2, and choosing 2 is then refused.
    const std::optional<int> soundBefore = digit(sound);
    bool stateChanged = false;
    for (const SettingChange &change : changes) {
        if (change.key == "Com") {
            if (!oneOf(kPorts, change.value))
                return "Com 须为 " + listed(kPorts) + " 之一 / Com must be one of " + listed(kPorts) + ": " +
                       change.value;
        } else if (change.key == "Bps") {
            if (!oneOf(kRates, change.value))
                return "Bps 须为 " + listed(kRates) + " 之一 / Bps must be one of " + listed(kRates) + ": " +
                       change.value;
        } else if (change.key == "Light") {
            if (change.value != "0" && change.value != "1")
                return "Light 须为 0（不发光）或 1（发光） / Light must be 0 (no light) or 1 (light): " + change.value;
            light = change.value;
            stateChanged = true;
        } else if (change.key == "Sound") {
            if (change.value == "2" && soundBefore != 2)
                return std::string(
                    "设置窗口不能选择声音2，只能保留已有的 Sound=2 / the setup window cannot choose sound "
                    "2, only keep a Sound=2 that is there: 2");
            // 2 is let through here because only a kept 2 gets past the test above.
            if (change.value != "0" && change.value != "1" && change.value != "2")
                return "Sound 须为 0（不发声）或 1（声音1） / Sound must be 0 (no sound) or 1 (sound 1): " +
                       change.value;
            sound = change.value;
            stateChanged = true;
        } else {
            return "只能设定 Com、Bps、Sound、Light / only Com, Bps, Sound and Light can be set: " + change.key;
        }
    }
    // Without a change of Light or Sound the pair is not judged: Com=COM3 can be saved even where
    // the file holds Light=0 and Sound=0.
    if (!stateChanged)
        return std::nullopt;
    const std::optional<int> l = digit(light);
    const std::optional<int> s = digit(sound);
    // With a file that has no Light, Sound=1 alone is refused here, while Light=1 and Sound=1
    // together pass.
    if (!l || !s || *l > 1 || *s > 2)
        return "Set.ini 中的 Light=" + light.value_or("") + " 与 Sound=" + sound.value_or("") +
               " 不构成工作状态 / Light=" + light.value_or("") + " and Sound=" + sound.value_or("") +
               " name no working state";
    // Judged after all changes: from Light=0, Sound=1, the change Sound=0 alone is refused, but
    // Sound=0 with Light=1 passes in either order.
    if (*l == 0 && *s == 0)
        return std::string("至少选择一个工作状态（灯光或声音） / choose at least one working state (light or sound): "
                           "Light=0 and Sound=0");
    return std::nullopt;
}

Outcome setSettings(platform::Services &services, const Layout &layout, std::string_view name,
                    const std::vector<SettingChange> &changes)
{
    const std::string n(name);
    // The name is checked before folderOf makes a path of it.
    if (name != kDefaultAlarm && !validName(name))
        return {status::Usage, "不是报警器的名称 / not an alarm's name: " + n};
    const std::string folder = layout.folderOf(name);
    const std::string setIni = folder + "/Set.ini";
    const platform::Text path = platform::pathFromNative(setIni);
    if (!platform::fileExists(path))
        return {status::NoAlarm,
                "没有报警器 " + n + " 或其 Set.ini / no alarm " + n + " or no Set.ini of it: " + setIni};
    if (const std::optional<std::string> why = refusal(readKeys(setIni), changes))
        return {status::Refused, "未更改 / nothing changed: " + *why};

    std::vector<common::KeyValue> writes;
    for (const SettingChange &change : changes)
        writes.push_back({platform::fromUtf8(change.key), platform::fromUtf8(change.value)});
    // Filled in before the save is tried, so a failed and a successful run log the same action,
    // folder and file; only the outcome and the failure differ.
    common::RunRecord record;
    record.action = "save";
    record.folder = platform::pathFromNative(folder);
    record.file = path;
    record.step = "saving";
    try {
        common::Ini_WriteAll(path, u"System", writes);
    } catch (const platform::Failure &failure) {
        record.failure = failure;
        record.outcome = "not saved, Set.ini keeps what it held";
        common::journalRun(services, record);
        // The failure's cause is preferred; its general meaning stands in when there is no cause
        // text.
        const std::string why = failure.cause().empty() ? platform::toUtf8(failure.meaning()) : failure.cause();
        return {status::Failed, "未保存，Set.ini 保持原样 / not saved, Set.ini keeps what it held: 错误 / failure " +
                                    std::to_string(failure.number()) + ": " + why};
    }
    // Two changes give "saved whole: Com=COM3 Bps=9600", in the order they were asked for.
    record.outcome = "saved whole:";
    for (const SettingChange &change : changes)
        record.outcome += " " + change.key + "=" + change.value;
    common::journalRun(services, record);
    std::string said = "已保存 / saved:";
    for (const SettingChange &change : changes)
        said += " " + change.key + "=" + change.value;
    return {status::Ok, said};
}

} // namespace fleet
