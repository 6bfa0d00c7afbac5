#pragma once

#include "setup/form1_behaviour.h"

#include <windows.h>

#include <array>

namespace tessaly {

// The setup tool's one window on Win32: the controls of form1_layout.h as
// native controls, showing the behaviour object's state and handing it every
// event. The close box runs no code of the program.
class SetupWindow : private Form1View
{
public:
    // `services` outlives the window: its behaviour shows boxes and waits through them.
    explicit SetupWindow(platform::Services &services);
    ~SetupWindow() override;
    SetupWindow(const SetupWindow &) = delete;
    SetupWindow &operator=(const SetupWindow &) = delete;

    Form1Behaviour &behaviour() { return m_behaviour; }

    // Shows the window in the middle of the screen and runs it; the status
    // the program ends with (0 after the close box).
    int run();

    HWND control(Control id) const { return m_controls[static_cast<std::size_t>(id)]; }

private:
    void addEntries(Control list, std::span<const std::u16string_view> entries) override;
    void selectEntry(Control list, int index) override;
    void selectOption(Control option) override;
    void enable(Control control, bool enabled) override;
    void showPending(platform::TextView text) override;

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // A frame's own procedure before the group box's: fills its interior and
    // hands its contents' notifications and colour requests to the window.
    static LRESULT CALLBACK frameProcedure(HWND frame, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR self);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void create();
    void makeControl(const ControlRow &row);
    const ControlRow *rowOf(HWND window) const;
    void command(const ControlRow &row, int notification);
    // Only the group's tab stop (tabStopElement) takes the focus from Tab.
    void placeTabStop(Group group);
    // Return or Enter on a command button presses it, as Space does.
    bool pressFocusedButton(const MSG &message);
    void endIfEnded(common::Outcome outcome);
    int pixels(int twips) const;

    std::array<HWND, kControlCount> m_controls{};
    HFONT m_font = nullptr;
    HCURSOR m_hand = nullptr;
    HICON m_icon = nullptr;
    HWND m_lastFocus = nullptr;
    int m_dpi = 96;
    Form1Behaviour m_behaviour;
};

} // namespace tessaly
