/*
 * Hooks into the platform's boxes and waits for as long as an object lives. ScriptedBoxes puts the
 * previous responder back at its end, while ProgramTrap leaves no observer set.
 */
#include "scripted_boxes.h"

#include "platform/process/wait.h"

namespace alarmtest {

ScriptedBoxes::ScriptedBoxes(std::vector<int> answers, std::size_t limit)
    : m_answers(answers.begin(), answers.end()), m_limit(limit)
{
    m_previous = platform::setBoxResponder([this](const platform::BoxRequest &request) {
        m_shown.push_back(request);
        // The limit goes before the script: with a limit of 3, the third box gets Abort even if
        // answers remain.
        if (m_shown.size() >= m_limit)
            return platform::box_result::Abort;
        if (m_answers.empty())
            return platform::defaultButton(request.style);
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
}

ScriptedBoxes::~ScriptedBoxes()
{
    platform::setBoxResponder(std::move(m_previous));
}

ProgramTrap::ProgramTrap()
{
    platform::setWaitObserver([this](std::chrono::milliseconds ms) { m_waits.push_back(ms); });
}

ProgramTrap::~ProgramTrap()
{
    platform::setWaitObserver({});
}

} // namespace alarmtest
