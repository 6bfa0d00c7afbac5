#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace alarmmqtt {

enum class Command { On, Off };

// Runs one alarm's programs, one after another, on a thread of its own.
// A command that comes while a run is under way waits; a newer one takes the
// waiting one's place (the last word counts), so a flood of commands never
// queues runs: at most one runs and one waits.
class AlarmRunner
{
public:
    // `folder` holds brimvale and quorrath; `environment` is all the children
    // get. `report` hears of each run and of a run that failed.
    struct Run
    {
        Command command;
        int status = -1; // the exit status; -1 when it could not start or ended by a signal
        std::string why; // why it could not start
    };
    AlarmRunner(std::string name, std::string folder, std::map<std::string, std::string> environment,
                std::function<void(const std::string &line)> report);
    ~AlarmRunner();
    AlarmRunner(const AlarmRunner &) = delete;
    AlarmRunner &operator=(const AlarmRunner &) = delete;

    void command(Command command);

private:
    void work();
    Run runOne(Command command, int replaced);

    std::string m_name;
    std::string m_folder;
    std::map<std::string, std::string> m_environment;
    std::function<void(const std::string &)> m_report;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Command> m_waiting;
    int m_replaced = 0; // waiting commands that a newer one replaced
    bool m_stop = false;
    std::thread m_thread;
};

const char *commandWord(Command command);

} // namespace alarmmqtt
