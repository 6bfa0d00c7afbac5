#pragma once

#include "platform/services/services.h"

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace alarmtest {

// The services a test hands the code under test in place of the system's:
// the message boxes answered from a script and each box recorded; the waits
// and the lines of the system log recorded; the program folder and name the test gives
// (by default the test program's own). When the script runs out, a box gets
// its default button (as with no display). A runaway loop of boxes is cut
// off after `limit` boxes with Abort.
class TestServices final : public platform::Services
{
public:
    explicit TestServices(std::vector<int> answers = {}, std::size_t limit = 200);
    TestServices(const TestServices &) = delete;
    TestServices &operator=(const TestServices &) = delete;

    const std::vector<platform::BoxRequest> &shown() const { return m_shown; }
    std::size_t count() const { return m_shown.size(); }
    void clear() { m_shown.clear(); }
    void answer(int result) { m_answers.push_back(result); }

    const std::vector<std::chrono::milliseconds> &waits() const { return m_waits; }

    struct JournalLine
    {
        platform::JournalLevel level;
        std::string text;
    };
    const std::vector<JournalLine> &journaled() const { return m_journaled; }

    void setProgramFolder(platform::TextView folder) { m_folder = folder; }
    void setProgramName(platform::TextView name) { m_name = name; }

    int showBox(const platform::BoxRequest &request) override;
    void wait(std::chrono::milliseconds duration) override { m_waits.push_back(duration); }
    void journal(platform::JournalLevel level, std::string_view line) override
    {
        m_journaled.push_back({level, std::string(line)});
    }
    platform::Text programFolder() const override { return m_folder; }
    platform::Text programName() const override { return m_name; }

private:
    std::deque<int> m_answers;
    std::vector<platform::BoxRequest> m_shown;
    std::size_t m_limit;
    std::vector<std::chrono::milliseconds> m_waits;
    std::vector<JournalLine> m_journaled;
    platform::Text m_folder;
    platform::Text m_name;
};

} // namespace alarmtest
