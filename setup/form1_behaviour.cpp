#include "form1_behaviour.h"

#include "common/alarm_link.h"
#include "common/exit_status.h"
#include "common/pub_ini.h"
#include "common/run_record.h"

#include "platform/boxes/message_box.h"
#include "platform/failure/failure.h"

#include <algorithm>
#include <new>
#include <string>

namespace tessaly {

namespace {

using platform::Failure;
using platform::Text;
using platform::TextView;

// A stored value selects the entry it names whatever its letter case or
// outer blanks; one that names no entry leaves the list without a selection.
// The entries are ASCII, so lowering A to Z is all the case there is.
int entryNamed(std::span<const std::u16string_view> entries, TextView text)
{
    const Text wanted = platform::asciiLower(platform::trimmed(text));
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (platform::asciiLower(entries[i]) == wanted)
            return static_cast<int>(i);
    return -1;
}

std::optional<Text> entryText(std::span<const std::u16string_view> entries, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size())
        return std::nullopt;
    return Text(entries[static_cast<std::size_t>(index)]);
}

// The line of a test or an all-off in the system log.
common::RunRecord portRecord(const platform::Services &services, std::string_view action, TextView portName,
                             const platform::SerialControl &port)
{
    common::RunRecord record;
    record.action = action;
    record.folder = services.programFolder();
    record.takePort(portName, port);
    return record;
}

const ControlRow &optionOrFail(Group group, int element)
{
    const ControlRow *r = option(group, element);
    if (!r)
        throw Failure(platform::failure_number::SubscriptOutOfRange,
                      std::string(groupName(group)) + '(' + std::to_string(element) + ')');
    return *r;
}

int initialSelection(Group group)
{
    for (Control id : options(group))
        if (row(id).selected)
            return row(id).element;
    return -1;
}

} // namespace

Form1Behaviour::Form1Behaviour(platform::Services &services, Form1View &view)
    : m_services(services), m_view(view), m_light(initialSelection(Group::Light)),
      m_sound(initialSelection(Group::Sound))
{
    for (const ControlRow &r : controls())
        m_enabled[static_cast<std::size_t>(r.id)] = r.enabled;
}

common::Outcome Form1Behaviour::run(const std::function<common::Outcome()> &handler)
{
    if (m_ended)
        return std::nullopt;
    m_ended = common::runHandler(m_services, handler);
    return m_ended;
}

common::Outcome Form1Behaviour::load()
{
    return run([this] { return loadSettings(); });
}

common::Outcome Form1Behaviour::loadSettings()
{
    m_settingsPath = common::settingsPath(m_services);
    if (!common::settingsFileFound(m_services, m_settingsPath))
        return common::exit_status::ConfigMissing;

    m_loaded = common::readSettings(m_services, m_settingsPath, common::SettingsReader::SetupTool);

    m_view.addEntries(Control::PortList, kPortEntries);
    m_view.addEntries(Control::RateList, kRateEntries);
    m_listsFilled = true;
    m_portEntry = entryNamed(kPortEntries, m_loaded.system.Com);
    m_view.selectEntry(Control::PortList, m_portEntry);
    m_rateEntry = entryNamed(kRateEntries, platform::number(m_loaded.system.Bps));
    m_view.selectEntry(Control::RateList, m_rateEntry);

    selectSound(m_loaded.system.Sound);
    selectLight(m_loaded.system.Light);
    return std::nullopt;
}

int &Form1Behaviour::selection(Group group)
{
    return group == Group::Light ? m_light : m_sound;
}

void Form1Behaviour::select(Group group, int element)
{
    optionOrFail(group, element);
    if (selection(group) != element)
        click(group, element);
}

void Form1Behaviour::selectLight(int element)
{
    select(Group::Light, element);
}

void Form1Behaviour::selectSound(int element)
{
    select(Group::Sound, element);
}

void Form1Behaviour::click(Group group, int element)
{
    const ControlRow &r = optionOrFail(group, element);
    selection(group) = element;
    m_view.selectOption(r.id);
    refreshPending(); // a refused choice keeps the selection as clicked
}

common::Outcome Form1Behaviour::lightClicked(int element)
{
    return run([this, element]() -> common::Outcome {
        // A greyed option takes no click, whichever view passed one on.
        if (const ControlRow *r = option(Group::Light, element); !r || enabled(r->id))
            click(Group::Light, element);
        return std::nullopt;
    });
}

common::Outcome Form1Behaviour::soundClicked(int element)
{
    return run([this, element]() -> common::Outcome {
        if (const ControlRow *r = option(Group::Sound, element); !r || enabled(r->id))
            click(Group::Sound, element);
        return std::nullopt;
    });
}

// A list that selects its first entry by itself while it fills (as Qt's
// does) has made no pick: the load step selects the stored entry after it.
void Form1Behaviour::portChosen(int index)
{
    if (m_listsFilled)
        m_portEntry = entryText(kPortEntries, index) ? index : -1;
}

void Form1Behaviour::rateChosen(int index)
{
    if (m_listsFilled)
        m_rateEntry = entryText(kRateEntries, index) ? index : -1;
}

Form1Behaviour::Choice Form1Behaviour::choice() const
{
    return {.port = entryText(kPortEntries, m_portEntry),
            .rate = entryText(kRateEntries, m_rateEntry),
            .light = m_light,
            .sound = m_sound};
}

void Form1Behaviour::setPending(TextView text)
{
    if (m_pending == text)
        return;
    m_pending = Text(text);
    m_view.showPending(m_pending);
}

bool Form1Behaviour::refreshPending()
{
    setPending(u"");
    // A working state is a pair of the frame table other than the all-off one;
    // any other pair leaves nothing to send.
    const Text frame = common::Select_Frame(static_cast<std::int16_t>(m_light), static_cast<std::int16_t>(m_sound));
    if (!frame.empty() && frame != platform::fromAscii(common::kAllOffFrame))
        setPending(frame);
    if (m_light == 0 && m_sound == 0) {
        m_services.messageBox(u"   至少选择一个工作状态！    ", platform::box_style::OkError, u"错误提示");
        return false;
    }
    return true;
}

void Form1Behaviour::setEnabled(Control control, bool on)
{
    m_enabled[static_cast<std::size_t>(control)] = on;
    m_view.enable(control, on);
}

void Form1Behaviour::switchButtons(bool active)
{
    setEnabled(Control::AllOffButton, active);
    setEnabled(Control::TestButton, !active);
}

common::Outcome Form1Behaviour::testClicked()
{
    return run([this]() -> common::Outcome {
        if (!enabled(Control::TestButton) || !refreshPending())
            return std::nullopt;
        // A list left without a selection (its stored value named no entry)
        // has no port or rate to try. Reported as a failed opening would be,
        // with the number of an invalid property value, so that the window and
        // every choice made in it stay; nothing is touched and nothing is sent.
        const Choice chosen = choice();
        if (!chosen.port || !chosen.rate) {
            common::Report_Open_Failure(m_services, platform::failure_number::InvalidPropertyValue,
                                        common::Wording::SetupTool);
            switchButtons(false);
            return std::nullopt;
        }
        // The set-up is outside the handling below: a failure there is untrapped.
        m_port.setPortFolder(m_services.programFolder());
        common::Open_Port::setUp(m_port, *chosen.port, *chosen.rate + u",n,8,1");
        m_testedPort = *chosen.port;
        switchButtons(true);
        std::string_view step = "opening the port";
        try {
            common::Open_Port::open(m_port);
            step = "writing the frame";
            common::Send_Frame(m_port, m_pending);
            common::RunRecord record = portRecord(m_services, "test", *chosen.port, m_port);
            record.takeSent(m_pending);
            common::journalRun(m_services, record);
            return std::nullopt;
        } catch (const Failure &failure) {
            common::RunRecord record = portRecord(m_services, "test", *chosen.port, m_port);
            record.step = step;
            record.failure = failure;
            common::journalRun(m_services, record);
            common::Report_Open_Failure(m_services, failure.number(), common::Wording::SetupTool);
        } catch (const std::bad_alloc &) {
            common::Report_Open_Failure(m_services, platform::failure_number::OutOfMemory, common::Wording::SetupTool);
        }
        // The port stays as the failure left it: closed, or open after a failed write.
        switchButtons(false);
        return std::nullopt;
    });
}

void Form1Behaviour::sendAllOffAndClose()
{
    // Named before the close, which forgets where the port led.
    common::RunRecord record = portRecord(m_services, "all off", m_testedPort, m_port);
    try {
        record.step = "writing the frame";
        common::Send_Frame(m_port, m_pending);
        record.takeSent(m_pending);
        m_services.wait(kDrainWait);
        record.step = "closing the port";
        m_port.setPortOpen(false);
    } catch (const Failure &failure) {
        // Untrapped: the line first, then the report.
        record.sent.reset();
        record.failure = failure;
        common::journalRun(m_services, record);
        throw;
    }
    common::journalRun(m_services, record);
}

common::Outcome Form1Behaviour::allOffClicked()
{
    return run([this]() -> common::Outcome {
        if (!enabled(Control::AllOffButton))
            return std::nullopt;
        // The buttons switch before the frame is sent.
        setPending(platform::fromAscii(common::kAllOffFrame));
        switchButtons(false);
        sendAllOffAndClose();
        return std::nullopt;
    });
}

common::Outcome Form1Behaviour::saveClicked()
{
    return run([this] { return saveAndAsk(); });
}

common::Outcome Form1Behaviour::saveAndAsk()
{
    if (!refreshPending())
        return std::nullopt;
    // A list left without a selection (its stored value named no entry) keeps
    // the stored line: an empty value would make Set.ini unreadable at the
    // next start. The four writes are one save: Set.ini holds all of them or
    // none.
    const Choice chosen = choice();
    std::vector<common::KeyValue> writes;
    if (chosen.port)
        writes.push_back({Text(common::settings_key::Com), Text(platform::trimmed(*chosen.port))});
    if (chosen.rate)
        writes.push_back({Text(common::settings_key::Bps), Text(platform::trimmed(*chosen.rate))});
    if (chosen.sound >= 0)
        writes.push_back({Text(common::settings_key::Sound), platform::number(chosen.sound)});
    if (chosen.light >= 0)
        writes.push_back({Text(common::settings_key::Light), platform::number(chosen.light)});
    common::RunRecord record;
    record.action = "save";
    record.folder = m_services.programFolder();
    record.file = m_settingsPath;
    record.step = "saving";
    try {
        common::Ini_WriteAll(m_settingsPath, common::settings_key::Section, writes);
    } catch (const Failure &failure) {
        // Untrapped: the line first, then the report.
        record.failure = failure;
        record.outcome = "not saved, Set.ini keeps what it held";
        common::journalRun(m_services, record);
        throw;
    }
    record.outcome = "saved whole:";
    for (const common::KeyValue &write : writes)
        record.outcome.append(" ")
            .append(platform::toUtf8(write.key))
            .append("=")
            .append(platform::toUtf8(write.value));
    common::journalRun(m_services, record);

    const int answer = m_services.messageBox(u"     参数已经保存，是否退出本软件？    ",
                                             platform::box_style::YesNoQuestion, u"退出提示");
    if (answer == platform::box_result::No)
        return std::nullopt;
    if (m_port.portOpen()) {
        setPending(platform::fromAscii(common::kAllOffFrame));
        sendAllOffAndClose();
    }
    return common::exit_status::Success;
}

} // namespace tessaly
