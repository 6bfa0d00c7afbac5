/*
 * Answers boxes from a queue and records each one; the folder and name start as the platform's own
 * values.
 */
#include "test_services.h"

#include "platform/process/process.h"
#include "platform/process/program_folder.h"

namespace alarmtest {

TestServices::TestServices(std::vector<int> answers, std::size_t limit)
    : m_answers(answers.begin(), answers.end()), m_limit(limit), m_folder(platform::programFolder()),
      m_name(platform::programName())
{
}

int TestServices::showBox(const platform::BoxRequest &request)
{
    m_shown.push_back(request);
    // The box is already recorded here, so a limit of 1 gives Abort to the very first one.
    if (m_shown.size() >= m_limit)
        return platform::box_result::Abort;
    if (m_answers.empty())
        return platform::defaultButton(request.style);
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

} // namespace alarmtest
