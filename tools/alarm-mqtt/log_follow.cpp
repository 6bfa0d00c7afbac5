/*
 * Keeps a map of connected clients in step with the fleet folder and routes parsed log lines to
 * them. rescan replaces the alarm list, starts clients for names without one and drops those whose
 * alarm has gone; follow parses each line, finds its client by program folder and publishes a
 * state or an error. An unlisted folder triggers a rescan in the middle of follow, so a client
 * pointer is good only for the line it was looked up for.
 */
#include "log_follow.h"

#include "common/action_log.h"

#include <set>

namespace alarmmqtt {

// `config` is kept by reference and must outlive this object; the password and the environment are
// held by value.
Fleet::Fleet(const BridgeConfig &config, std::string password, std::map<std::string, std::string> childEnvironment)
    : m_config(config), m_password(std::move(password)), m_environment(std::move(childEnvironment))
{
}

Fleet::~Fleet()
{
    for (auto &[name, client] : m_clients)
        client->stop();
}

void Fleet::rescan()
{
    m_alarms = scanFleet(m_config.fleet);
    std::set<std::string> present;
    for (const Alarm &alarm : m_alarms) {
        present.insert(alarm.name);
        // A name's folder is always the same one.
        if (m_clients.count(alarm.name))
            continue;
        auto client = std::make_unique<AlarmClient>(m_config, m_password, alarm, m_environment);
        std::string error;
        // A client enters the map only once started. One that fails is destroyed here and tried
        // again at the next rescan, since its name is still absent from the map.
        if (!client->start(error)) {
            say(alarm.name + ": " + error);
            continue;
        }
        say(alarm.name + ": " + alarm.folder);
        m_clients[alarm.name] = std::move(client);
    }
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        say(it->first + ": gone from " + m_config.fleet);
        it = m_clients.erase(it);
    }
}

AlarmClient *Fleet::clientOfFolder(const std::string &folder)
{
    const Alarm *alarm = alarmOfFolder(m_alarms, folder);
    if (!alarm) {
        // An alarm made since the last look.
        rescan();
        alarm = alarmOfFolder(m_alarms, folder);
    }
    if (!alarm)
        return nullptr;
    const auto it = m_clients.find(alarm->name);
    // A listed alarm has no client when its start failed.
    return it == m_clients.end() ? nullptr : it->second.get();
}

void Fleet::follow(const std::vector<LogLine> &lines, bool past)
{
    // Folders already looked up in vain in this batch; without the set each such line would cost
    // another disk scan. It starts empty on every call, so an alarm added later is still found.
    std::set<std::string> unknown;
    for (const LogLine &line : lines) {
        const std::optional<common::ActionEntry> entry = common::parseActionLine(line.text);
        if (!entry || entry->action == common::Action::Save)
            continue;
        // Anyone may log under a program's name; where the log knows the
        // sender, only the user the line names is believed (as alarm-fleet
        // status does).
        if (line.sender && *line.sender != entry->uid)
            continue;
        if (unknown.count(entry->folder))
            continue;
        AlarmClient *client = clientOfFolder(entry->folder);
        if (!client) {
            // Programs outside the fleet (a copy in a home, a test's folder).
            unknown.insert(entry->folder);
            continue;
        }
        switch (entry->result) {
        case common::ActionResult::Sent:
            if (entry->mode)
                client->publishState(*entry->mode != common::AlarmMode::AllOff);
            break;
        case common::ActionResult::Failure:
        case common::ActionResult::NothingDone:
            if (!past) {
                // Step "send" with detail "timeout" gives "send: timeout"; an empty step leaves
                // just "timeout".
                std::string text = entry->step;
                if (!entry->detail.empty())
                    text += (text.empty() ? "" : ": ") + entry->detail;
                client->publishError(entry->failure, text, std::string(common::actionWords(entry->action)),
                                     entry->user);
            }
            break;
        case common::ActionResult::Saved:
            break;
        }
    }
}

} // namespace alarmmqtt
