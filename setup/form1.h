#pragma once

#include "form1_logic.h"

#include "platform/serial_control.h"

#include <QWidget>

#include <exception>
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

    // An exception that leaves a handler must never unwind through the
    // toolkit's event dispatch. In the running program nothing but a bug gets
    // that far (runHandler turns failures into the report and the end), so
    // such an exception terminates. Tests that replace the end of the
    // program with an exception keep it here and rethrow it afterwards.
    void keepEscapedExceptions(bool keep) { m_keepEscapes = keep; }
    // Rethrows and forgets the exception a handler let escape, if any.
    void rethrowEscaped();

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
    void runStep(const std::function<void()> &step);

    bool m_keepEscapes = false;
    std::exception_ptr m_escaped;
    std::unique_ptr<Form1Logic> m_logic;
};

} // namespace tessaly
