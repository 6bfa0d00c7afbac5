#pragma once

#include "platform/boxes/message_box.h"
#include "platform/journal/journal.h"
#include "platform/text/text.h"

#include <chrono>

namespace platform {

// What the programs ask of the system that a test answers in its place: the
// message boxes, the wait, the system log, the program's folder and its name. Each program's
// main() makes the system's (SystemServices) and hands it to its steps; a
// test hands them one of its own.
class Services
{
public:
    virtual ~Services() = default;

    // Shows the modal box and returns the button pressed.
    virtual int showBox(const BoxRequest &request) = 0;
    // Blocks the calling thread; the window neither repaints nor takes input.
    virtual void wait(std::chrono::milliseconds duration) = 0;
    // One line of the system log; never waits, never fails.
    virtual void journal(JournalLevel level, std::string_view line) = 0;
    // The folder that holds the running program file (not the working folder).
    virtual Text programFolder() const = 0;
    // The title of a box that has none of its own.
    virtual Text programName() const = 0;

    // A box titled with the program's name, or with `title`.
    int messageBox(TextView text, int style);
    int messageBox(TextView text, int style, TextView title);
};

// The system's: a box goes on screen where a display can be reached, else it
// is its line on standard error and counts as answered with its default
// button; the wait sleeps; a line goes to the system log once the program has
// opened its journal (journal.h); folder and name are those of the running
// program (program_folder.h, process.h).
class SystemServices final : public Services
{
public:
    // `screenBox`: how a box reaches the screen, in-process where the program
    // has a window (empty: through the box piece or MessageBoxW,
    // screen_box.h). `displayProbe`: whether a display that is set can be
    // reached, asked once, where the program links one (nullptr: the box
    // piece asks on Unix, the window station tells on Windows).
    explicit SystemServices(ScreenBox screenBox = {}, bool (*displayProbe)() = nullptr);

    int showBox(const BoxRequest &request) override;
    void wait(std::chrono::milliseconds duration) override;
    void journal(JournalLevel level, std::string_view line) override;
    Text programFolder() const override;
    Text programName() const override;

private:
    bool hasDisplay();

    ScreenBox m_screenBox;
    bool (*m_displayProbe)() = nullptr;
    int m_display = -1; // -1 not asked yet, 0 none, 1 reachable
};

} // namespace platform
