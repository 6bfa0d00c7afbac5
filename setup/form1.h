#pragma once

#include "form1_logic.h"

#include "platform/serial/serial_control.h"

#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tessaly {

// The setup tool's one window. It builds the controls and hands every event
// to Form1Logic; the close box runs no code of the program.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    // Client area of 7890 x 2625 twips at 15 twips a pixel.
    static constexpr int kClientWidth = 526;
    static constexpr int kClientHeight = 175;

    explicit Form1(QWidget *parent = nullptr);
    ~Form1() override;

    Form1Logic &logic() { return *m_logic; }

    // Places the window in the middle of its screen.
    void centreOnScreen();

    // The status a handler ended the program with (the event loop is left
    // with it, and no further handler runs); nothing while the tool goes on.
    platform::Outcome ended() const { return m_ended; }

    QGroupBox *Frame2 = nullptr;       // "发光选择"
    QButtonGroup *Opt_Light = nullptr; // QRadioButtons with ids 0 and 1
    QGroupBox *Frame1 = nullptr;       // "声音选择"
    QButtonGroup *Opt_Sound = nullptr; // QRadioButtons with ids 0, 1 and 2
    QGroupBox *Frm_Port = nullptr;     // "串口设置"
    QLabel *Label9 = nullptr;
    QComboBox *Combo_CKH = nullptr;
    QLabel *Label10 = nullptr;
    QComboBox *Combo_BTL = nullptr;
    QPushButton *Com_Test = nullptr;
    QPushButton *Com_AllClose = nullptr;
    QPushButton *Com_Close = nullptr;
    QLineEdit *Txt_Send = nullptr;
    platform::SerialControl MSComm1;

private:
    void runStep(const std::function<platform::Outcome()> &step);

    platform::Outcome m_ended;
    std::unique_ptr<Form1Logic> m_logic;
};

} // namespace tessaly
