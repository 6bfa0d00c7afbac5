#pragma once

#include "platform/boxes/message_box.h"

#include <chrono>
#include <deque>
#include <vector>

namespace alarmtest {

// Answers the program's message boxes from a script and records each box.
// When the script runs out, a box gets its default button (as with no
// display). A runaway loop of boxes is cut off after `limit` boxes with Abort.
class ScriptedBoxes
{
public:
    explicit ScriptedBoxes(std::vector<int> answers = {}, std::size_t limit = 200);
    ~ScriptedBoxes();
    ScriptedBoxes(const ScriptedBoxes &) = delete;
    ScriptedBoxes &operator=(const ScriptedBoxes &) = delete;

    const std::vector<platform::BoxRequest> &shown() const { return m_shown; }
    std::size_t count() const { return m_shown.size(); }
    void clear() { m_shown.clear(); }
    void answer(int result) { m_answers.push_back(result); }

private:
    std::deque<int> m_answers;
    std::vector<platform::BoxRequest> m_shown;
    std::size_t m_limit;
    platform::BoxResponder m_previous;
};

// While alive: the program's waits are recorded instead of slept.
class ProgramTrap
{
public:
    ProgramTrap();
    ~ProgramTrap();
    ProgramTrap(const ProgramTrap &) = delete;
    ProgramTrap &operator=(const ProgramTrap &) = delete;

    const std::vector<std::chrono::milliseconds> &waits() const { return m_waits; }

private:
    std::vector<std::chrono::milliseconds> m_waits;
};

} // namespace alarmtest
