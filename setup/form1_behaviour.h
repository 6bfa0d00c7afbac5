#pragma once

// What the setup tool does behind its window, without a toolkit: the load
// step, the option clicks, the pending frame, the three buttons. The object
// holds the window's state (the choices, the pending frame, which button is
// enabled, the port); a view shows it and hands the operator's events in.
// Names kept from the original program: setup/README.md.

#include "form1_layout.h"

#include "common/settings.h"
#include "common/untrapped.h"

#include "platform/serial/serial_control.h"
#include "platform/text/text.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessaly {

// What a view must show. The behaviour tells it every change of the state
// it shows, also a selection the operator has just made in the view (showing
// it again changes nothing). A view reports the operator's clicks and list
// picks as the behaviour's events, never the changes it was told to show.
class Form1View
{
public:
    virtual ~Form1View() = default;

    // Fills a list (Control::PortList, Control::RateList), once.
    virtual void addEntries(Control list, std::span<const std::u16string_view> entries) = 0;
    // Shows entry `index` of a list; -1 shows none.
    virtual void selectEntry(Control list, int index) = 0;
    // Selects an option; the others of its group clear.
    virtual void selectOption(Control option) = 0;
    virtual void enable(Control control, bool enabled) = 0;
    // The text of the pending frame's box, never seen.
    virtual void showPending(platform::TextView text) = 0;
};

class Form1Behaviour
{
public:
    // Long enough for the all-off frame to leave the line at 1200 baud before
    // the port is closed.
    static constexpr std::chrono::milliseconds kDrainWait{500};

    // The state of the window as it is created. `services` (its boxes, its
    // wait, its folder) and `view` outlive the object.
    Form1Behaviour(platform::Services &services, Form1View &view);
    Form1Behaviour(const Form1Behaviour &) = delete;
    Form1Behaviour &operator=(const Form1Behaviour &) = delete;

    // The events. Each runs its handler to its end; a failure that no step
    // traps becomes the untrapped report. The result is the status the
    // program ends with, nothing while it goes on. Once one has ended the
    // program no further event runs (a view may still deliver one it had
    // queued).
    // Before the window is shown: reads Set.ini into the window; ends the
    // program when Set.ini is missing or a setting does not convert.
    common::Outcome load();
    common::Outcome lightClicked(int element);
    common::Outcome soundClicked(int element);
    common::Outcome testClicked();   // "参数测试"
    common::Outcome allOffClicked(); // "全部关闭"
    common::Outcome saveClicked();   // "保存并退出": ends the program on Yes
    // The operator picked a list entry (-1: none). No code of the program
    // runs; the choice is read when a button is pressed.
    void portChosen(int index);
    void rateChosen(int index);

    // Selections made by the program: an option that was not selected runs
    // its group's click handling, just as the operator's click would. An
    // element the group does not have fails with 9 (subscript out of range).
    void selectLight(int element);
    void selectSound(int element);

    // The pending frame from the options; false (after the refusal box) when
    // neither light nor sound is chosen.
    bool refreshPending();

    // What the window shows chosen: the lists' entries (none when a stored
    // value named no entry) and the options' element indexes.
    struct Choice
    {
        std::optional<platform::Text> port;
        std::optional<platform::Text> rate;
        int light = -1;
        int sound = -1;
    };
    Choice choice() const;

    const platform::Text &pending() const { return m_pending; }
    bool enabled(Control control) const { return m_enabled[static_cast<std::size_t>(control)]; }
    common::Outcome ended() const { return m_ended; }

    // The path of Set.ini and the values the load step read from it; never
    // looked at again: testing and saving read the choice.
    const platform::Text &settingsPath() const { return m_settingsPath; }
    const common::Settings &loaded() const { return m_loaded; }

    // The serial line; the program ends with it released.
    platform::SerialControl &port() { return m_port; }
    const platform::SerialControl &port() const { return m_port; }

private:
    common::Outcome run(const std::function<common::Outcome()> &handler);
    common::Outcome loadSettings();
    void click(Group group, int element);
    void select(Group group, int element);
    int &selection(Group group);
    void setPending(platform::TextView text);
    void setEnabled(Control control, bool on);
    void switchButtons(bool active);
    void sendAllOffAndClose();
    common::Outcome saveAndAsk();

    platform::Services &m_services;
    Form1View &m_view;
    platform::SerialControl m_port;
    platform::Text m_testedPort; // the port the last test opened, as named
    platform::Text m_pending;
    int m_light = -1; // the selected elements, as the window is created
    int m_sound = -1;
    int m_portEntry = -1;
    int m_rateEntry = -1;
    bool m_listsFilled = false;
    std::array<bool, kControlCount> m_enabled{};
    platform::Text m_settingsPath;
    common::Settings m_loaded;
    common::Outcome m_ended;
};

} // namespace tessaly
