#include "form1_logic.h"

#include "common/alarm_link.h"
#include "common/pub_ini.h"
#include "common/settings.h"

#include "platform/failure/failure.h"
#include "platform/boxes/message_box.h"
#include "platform/process/process.h"
#include "platform/process/wait.h"
#include "platform/failure/untrapped.h"
#include "platform/serial/serial_control.h"
#include "platform/files/text_file.h"
#include "platform/qt/toolkit.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

namespace tessaly {

namespace {

using platform::Failure;
using platform::fromQString;
using platform::toQString;

constexpr platform::TextView kSection = u"System";

constexpr std::array<const char *, 9> kPorts{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"};
constexpr std::array<const char *, 8> kBaudRates{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};

// The working states the options can form, in the order they are tried.
struct OptionPair
{
    int light;
    int sound;
};
constexpr std::array<OptionPair, 5> kWorkingStates{{{0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}};

// A stored value selects the entry it names whatever its letter case or
// outer blanks; one that names no entry leaves the list without a selection.
void selectEntry(QComboBox *list, const QString &text)
{
    list->setCurrentIndex(list->findText(text.trimmed(), Qt::MatchFixedString));
}

} // namespace

Form1Logic::Form1Logic(const Form1Controls &controls) : m_c(controls) {}

QAbstractButton *Form1Logic::option(QButtonGroup *group, int index) const
{
    QAbstractButton *button = group->button(index);
    if (!button)
        throw Failure(platform::failure_number::SubscriptOutOfRange,
                      QStringLiteral("%1(%2)").arg(group->objectName()).arg(index).toStdString());
    return button;
}

platform::Outcome Form1Logic::Form_Load()
{
    const platform::Text path = common::settingsPath();
    Strpath = toQString(path);
    if (!common::settingsFileFound(path))
        return platform::exit_status::ConfigMissing;

    const common::Settings settings = common::readSettings(path, common::SettingsReader::SetupTool);
    Com = toQString(settings.system.Com);
    Bps = settings.system.Bps;
    Sound = settings.system.Sound;
    Light = settings.system.Light;
    WorkTime = settings.WorkTime;
    StopName = toQString(settings.Shutup);

    for (const char *port : kPorts)
        m_c.Combo_CKH->addItem(QString::fromLatin1(port));
    for (const char *rate : kBaudRates)
        m_c.Combo_BTL->addItem(QString::fromLatin1(rate));
    selectEntry(m_c.Combo_CKH, Com);
    selectEntry(m_c.Combo_BTL, QString::number(Bps));

    selectSound(Sound);
    selectLight(Light);
    return std::nullopt;
}

void Form1Logic::select(QButtonGroup *group, int index, void (Form1Logic::*click)(int))
{
    QAbstractButton *button = option(group, index);
    if (button->isChecked())
        return;
    button->setChecked(true);
    (this->*click)(index);
}

void Form1Logic::selectLight(int index)
{
    select(m_c.Opt_Light, index, &Form1Logic::Opt_Light_Click);
}

void Form1Logic::selectSound(int index)
{
    select(m_c.Opt_Sound, index, &Form1Logic::Opt_Sound_Click);
}

void Form1Logic::Opt_Light_Click(int index)
{
    option(m_c.Opt_Light, index)->setChecked(true);
    Txt_Refresh(); // a refused choice keeps the selection as clicked
}

void Form1Logic::Opt_Sound_Click(int index)
{
    option(m_c.Opt_Sound, index)->setChecked(true);
    Txt_Refresh();
}

Form1Logic::Choice Form1Logic::choice() const
{
    return {.port = m_c.Combo_CKH->currentIndex() >= 0 ? std::optional(m_c.Combo_CKH->currentText()) : std::nullopt,
            .rate = m_c.Combo_BTL->currentIndex() >= 0 ? std::optional(m_c.Combo_BTL->currentText()) : std::nullopt,
            .light = m_c.Opt_Light->checkedId(),
            .sound = m_c.Opt_Sound->checkedId()};
}

bool Form1Logic::Txt_Refresh()
{
    const Choice chosen = choice();
    m_c.Txt_Send->setText(QString());
    if (std::find_if(kWorkingStates.cbegin(), kWorkingStates.cend(), [&chosen](const OptionPair &state) {
            return state.light == chosen.light && state.sound == chosen.sound;
        }) != kWorkingStates.cend())
        m_c.Txt_Send->setText(toQString(
            common::Select_Frame(static_cast<std::int16_t>(chosen.light), static_cast<std::int16_t>(chosen.sound))));
    if (chosen.light == 0 && chosen.sound == 0) {
        platform::messageBox(u"   至少选择一个工作状态！    ", platform::box_style::OkError, u"错误提示");
        return false;
    }
    return true;
}

void Form1Logic::switchButtons(bool active)
{
    m_c.Com_AllClose->setEnabled(active);
    m_c.Com_Test->setEnabled(!active);
}

void Form1Logic::Com_Test_Click()
{
    if (!Txt_Refresh())
        return;
    // A list left without a selection (its stored value named no entry) has
    // no port or rate to try. Reported as a failed opening would be, with the
    // number of an invalid property value, so that the window and every choice
    // made in it stay; nothing is touched and nothing is sent.
    const Choice chosen = choice();
    if (!chosen.port || !chosen.rate) {
        common::Report_Open_Failure(platform::failure_number::InvalidPropertyValue, common::Wording::SetupTool);
        switchButtons(false);
        return;
    }
    // The set-up is outside the handling below: a failure there is untrapped.
    common::Open_Port::setUp(*m_c.MSComm1, fromQString(*chosen.port),
                             fromQString(*chosen.rate + QStringLiteral(",n,8,1")));
    switchButtons(true);
    try {
        common::Open_Port::open(*m_c.MSComm1);
        common::Send_Frame(*m_c.MSComm1, fromQString(m_c.Txt_Send->text()));
        return;
    } catch (const Failure &failure) {
        common::Report_Open_Failure(failure.number(), common::Wording::SetupTool);
    } catch (const std::bad_alloc &) {
        common::Report_Open_Failure(platform::failure_number::OutOfMemory, common::Wording::SetupTool);
    }
    // The port stays as the failure left it: closed, or open after a failed write.
    switchButtons(false);
}

void Form1Logic::sendAllOffAndClose()
{
    common::Send_Frame(*m_c.MSComm1, fromQString(m_c.Txt_Send->text()));
    platform::wait(kDrainWait);
    m_c.MSComm1->setPortOpen(false);
}

void Form1Logic::Com_AllClose_Click()
{
    m_c.Txt_Send->setText(QString::fromLatin1(common::kAllOffFrame));
    switchButtons(false);
    sendAllOffAndClose();
}

platform::Outcome Form1Logic::Com_Close_Click()
{
    if (!Txt_Refresh())
        return std::nullopt;
    // A list left without a selection (its stored value named no entry) keeps
    // the stored line: an empty value would make Set.ini unreadable at the
    // next start.
    // The four writes are one save: Set.ini holds all of them or none.
    const Choice chosen = choice();
    std::vector<common::KeyValue> writes;
    if (chosen.port)
        writes.push_back({u"Com", fromQString(chosen.port->trimmed())});
    if (chosen.rate)
        writes.push_back({u"Bps", fromQString(chosen.rate->trimmed())});
    if (chosen.sound >= 0)
        writes.push_back({u"Sound", platform::number(chosen.sound)});
    if (chosen.light >= 0)
        writes.push_back({u"Light", platform::number(chosen.light)});
    common::Ini_WriteAll(fromQString(Strpath), kSection, writes);

    const int answer = platform::messageBox(u"     参数已经保存，是否退出本软件？    ",
                                            platform::box_style::YesNoQuestion, u"退出提示");
    if (answer == platform::box_result::No)
        return std::nullopt;
    if (m_c.MSComm1->portOpen()) {
        m_c.Txt_Send->setText(QString::fromLatin1(common::kAllOffFrame));
        sendAllOffAndClose();
    }
    return platform::exit_status::Success;
}

} // namespace tessaly
