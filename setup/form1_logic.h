#pragma once

#include "platform/failure/untrapped.h"
#include "platform/failure/failure.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace platform {
class SerialControl;
}

namespace tessaly {

// The controls the behaviour works on. The window owns them; the behaviour
// only reads and sets their states, so it runs on real widgets without a
// window manager.
struct Form1Controls
{
    QButtonGroup *Opt_Light = nullptr;   // ids 0 "不发光", 1 "发光"
    QButtonGroup *Opt_Sound = nullptr;   // ids 0 "不发声", 1 "声音1", 2 "声音2"
    QComboBox *Combo_CKH = nullptr;      // port list
    QComboBox *Combo_BTL = nullptr;      // baud-rate list
    QPushButton *Com_Test = nullptr;     // "参数测试"
    QPushButton *Com_AllClose = nullptr; // "全部关闭"
    QLineEdit *Txt_Send = nullptr;       // the pending frame, never seen
    platform::SerialControl *MSComm1 = nullptr;
};

// What the setup tool does behind its window: the load step, the option
// clicks, Txt_Refresh and the three buttons. Failures that no step traps are
// thrown as platform::Failure; the window runs each step under
// platform::runHandler.
class Form1Logic
{
public:
    // Long enough for the all-off frame to leave the line at 1200 baud before
    // the port is closed.
    static constexpr std::chrono::milliseconds kDrainWait{500};

    explicit Form1Logic(const Form1Controls &controls);

    // Before the window is shown. Ends the program when Set.ini is missing.
    platform::Outcome Form_Load();

    void Opt_Light_Click(int index);
    void Opt_Sound_Click(int index);

    // Selections made by the program: a button that was not selected runs its
    // group's click handling, just as the operator's click would.
    void selectLight(int index);
    void selectSound(int index);

    // The pending frame from the options; false (after the refusal box) when
    // neither light nor sound is chosen.
    bool Txt_Refresh();

    void Com_Test_Click();               // "参数测试"
    void Com_AllClose_Click();           // "全部关闭"
    platform::Outcome Com_Close_Click(); // "保存并退出": ends the program on Yes

    // What the window shows chosen: the lists' entries (none when a stored
    // value named no entry) and the options' indexes.
    struct Choice
    {
        std::optional<QString> port;
        std::optional<QString> rate;
        int light = -1;
        int sound = -1;
    };
    Choice choice() const;

    // Window variables, filled by the load step.
    QString Strpath;
    QString Com;
    std::int32_t Bps = 0;
    std::int16_t Sound = 0;
    std::int16_t Light = 0;
    double WorkTime = 0;
    QString StopName;

private:
    QAbstractButton *option(QButtonGroup *group, int index) const;
    void select(QButtonGroup *group, int index, void (Form1Logic::*click)(int));
    void switchButtons(bool active);
    void sendAllOffAndClose();

    Form1Controls m_c;
};

} // namespace tessaly
