#pragma once

// The Windows programs under Wine, for the tests on Linux: the prefix that
// wine-prefix.sh made in the build folder, a virtual display of the session's
// own, and a warm Wine server for the runs. COM1..COM9 of the prefix are links
// in the ports folder; a test points COM1 at its pseudo-terminal.

#include "program_run.h"
#include "pseudo_terminal.h"
#include "virtual_display.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace alarmtest {

// A control of a window on screen, as window-peek reads it.
struct SeenControl
{
    int id = 0;
    QString kind; // the window class: Button, Static, ComboBox, Edit
    QString text;
    bool enabled = false;
    bool checked = false;
    QRect place; // in the window's client pixels
    bool tabStop = false;
};

// What a window (a message box, Tessaly's) on screen shows.
struct ScreenBox
{
    QString text;        // a message box's text
    QStringList buttons; // push buttons' captions, in the window's order
    QStringList buttonIds;
    int defaultButton = 0;
    std::vector<SeenControl> controls; // in the order of the tab column
    QSize client;
    QPoint origin; // the client area's corner on the screen
    quint32 style = 0;
    int focus = 0; // the id of the control with the focus
    const SeenControl *control(int id) const;
};

class WineSession
{
public:
    // Starts the display and the server and checks the ports' mapping; see
    // problem() for what kept it from being ready.
    WineSession();
    ~WineSession();
    WineSession(const WineSession &) = delete;
    WineSession &operator=(const WineSession &) = delete;

    // Empty when ready.
    const QString &problem() const { return m_problem; }

    // A Windows program of the cross build (brimvale, quorrath, tessaly).
    QString builtProgram(const QString &name) const;
    // Where COMn leads the prefix's programs: a link the test makes.
    QString portLink(int n) const;
    void pointPortAt(int n, const PseudoTerminal &pty) const;
    // COMn leads nowhere: no device.
    void removePort(int n) const;

    std::map<QString, QString> environment(bool display = true) const;
    RunResult run(const QString &program, bool display = true,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    std::unique_ptr<BackgroundRun> start(const QString &program, bool display = true) const;

    // The window titled `title` once it is on screen; nothing when none came.
    std::optional<ScreenBox> box(const QString &title, std::chrono::seconds within = std::chrono::seconds(15)) const;
    // Clicks control `id` of the window titled `title` (a posted click: the
    // handler may show a box, which the caller answers).
    bool click(const QString &title, int id) const;
    // Writes what the screen shows of the client area of the window titled
    // `title` to `file`, a BMP.
    bool shot(const QString &title, const QString &file) const;
    // The dots per inch of the prefix (Wine's LogPixels) for the programs
    // started from now on.
    bool setLogPixels(int dpi) const;
    // Gives the window titled `title` the focus and presses `keys` (xdotool's names).
    bool press(const QString &title, const QStringList &keys) const;
    // The X window of a Wine window titled `title`, 0 when there is none.
    QString windowOf(const QString &title, std::chrono::seconds within = std::chrono::seconds(15)) const;
    QString xdotool(const QStringList &arguments) const;

private:
    QString m_wine;
    QString m_wineserver;
    QString m_xdotool;
    QString m_prefix;
    QString m_ports;
    QString m_bin;
    std::unique_ptr<VirtualDisplay> m_display;
    QString m_problem;
};

} // namespace alarmtest
