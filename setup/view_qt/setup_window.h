#pragma once

#include "setup/form1_behaviour.h"

#include <QWidget>

#include <array>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tessaly {

// The setup tool's one window on Qt: the controls of form1_layout.h, showing
// the behaviour object's state and handing it every event. The close box
// runs no code of the program.
class SetupWindow : public QWidget, private Form1View
{
public:
    // `services` outlives the window: its behaviour shows boxes and waits through them.
    explicit SetupWindow(platform::Services &services, QWidget *parent = nullptr);
    ~SetupWindow() override;

    Form1Behaviour &behaviour() { return m_behaviour; }

    // Places the window in the middle of its screen.
    void centreOnScreen();

    QWidget *widget(Control id) const { return m_widgets[static_cast<std::size_t>(id)]; }
    QButtonGroup *lightGroup() const { return m_lightGroup; }
    QButtonGroup *soundGroup() const { return m_soundGroup; }
    QComboBox *portList() const;
    QComboBox *rateList() const;
    QPushButton *testButton() const;
    QPushButton *allOffButton() const;
    QPushButton *saveButton() const;
    QLineEdit *pendingBox() const;

private:
    void addEntries(Control list, std::span<const std::u16string_view> entries) override;
    void selectEntry(Control list, int index) override;
    void selectOption(Control option) override;
    void enable(Control control, bool enabled) override;
    void showPending(platform::TextView text) override;

    QWidget *makeControl(const ControlRow &row);
    QButtonGroup *group(Group which) const { return which == Group::Light ? m_lightGroup : m_soundGroup; }
    // The program ends with the status a handler came to.
    static void endIfEnded(common::Outcome outcome);

    std::array<QWidget *, kControlCount> m_widgets{};
    QButtonGroup *m_lightGroup = nullptr;
    QButtonGroup *m_soundGroup = nullptr;
    Form1Behaviour m_behaviour;
};

} // namespace tessaly
