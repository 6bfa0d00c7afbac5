/*
 * Runs one of two programs per command as a child process and waits for it on a worker thread, so
 * that the caller of command() does not wait for the run. command() puts its word in a single slot
 * under the mutex and wakes work(), which empties the slot and calls runOne() with the mutex
 * released. Destruction drops a waiting command but joins the thread, so it lasts until a child
 * under way has ended.
 */
#include "runner.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace alarmmqtt {

const char *commandWord(Command command)
{
    return command == Command::On ? "ON" : "OFF";
}

// The thread is the last member declared, so it starts after the mutex, the slot and the flags
// that work() uses at once are built.
AlarmRunner::AlarmRunner(std::string name, std::string folder, std::map<std::string, std::string> environment,
                         std::function<void(const std::string &)> report)
    : m_name(std::move(name)), m_folder(std::move(folder)), m_environment(std::move(environment)),
      m_report(std::move(report)), m_thread([this] { work(); })
{
}

AlarmRunner::~AlarmRunner()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_waiting.reset();
    }
    m_wake.notify_one();
    m_thread.join();
}

void AlarmRunner::command(Command command)
{
    {
        const std::lock_guard lock(m_mutex);
        // If On, Off and On come during one run, the last two each replace a waiting command: the
        // count is 2 and the report says "the last of 3".
        if (m_waiting)
            ++m_replaced;
        m_waiting = command;
    }
    m_wake.notify_one();
}

void AlarmRunner::work()
{
    for (;;) {
        Command next;
        int replaced = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_waiting; });
            if (m_stop)
                return;
            next = *m_waiting;
            m_waiting.reset();
            replaced = m_replaced;
            m_replaced = 0;
        }
        // The mutex is free here, so m_report may itself call command() without a deadlock.
        const Run run = runOne(next, replaced);
        const char *program = next == Command::On ? "brimvale" : "quorrath";
        if (!run.why.empty())
            m_report(m_name + ": " + program + " could not be started: " + run.why);
        else if (run.status != 0)
            m_report(m_name + ": " + program + " ended with status " + std::to_string(run.status));
    }
}

AlarmRunner::Run AlarmRunner::runOne(Command command, int replaced)
{
    Run run{command, -1, {}};
    // By its absolute path, with no argument and no shell: nothing of a
    // message reaches the program.
    const std::string program = m_folder + (command == Command::On ? "/brimvale" : "/quorrath");
    m_report(m_name + ": " + commandWord(command) + " runs " + program +
             (replaced ? " (the last of " + std::to_string(replaced + 1) + " commands that came during the run before)"
                       : ""));
    std::vector<std::string> entries;
    for (const auto &[name, value] : m_environment)
        entries.push_back(name + "=" + value);
    // Pointers are taken only once entries is complete, since a growing vector moves its strings.
    std::vector<char *> envp;
    for (std::string &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string argv0 = program;
    char *argv[] = {argv0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input from nowhere; its output and boxes' lines into the
    // bridge's own log; none of the bridge's connections.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the thread's blocked signals, and ignored ones stay ignored across exec;
    // both are reset.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        // posix_spawn returns the error number itself, so errno is not consulted.
        run.why = std::strerror(spawned);
        return run;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and keeps the -1.
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

} // namespace alarmmqtt
