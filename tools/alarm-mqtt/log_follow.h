#pragma once

#include "bridge.h"
#include "log_source.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace alarmmqtt {

// The fleet on the broker: one client per alarm, kept in step with the fleet
// folder, and the programs' log lines turned into each alarm's state.
class Fleet
{
public:
    Fleet(const BridgeConfig &config, std::string password, std::map<std::string, std::string> childEnvironment);
    ~Fleet();

    // Alarms that came are connected; alarms that went say offline and leave.
    void rescan();
    // What the lines say the alarms did; `past` lines (from before the
    // bridge started) set the state only.
    void follow(const std::vector<LogLine> &lines, bool past);
    std::size_t size() const { return m_clients.size(); }

private:
    AlarmClient *clientOfFolder(const std::string &folder);

    const BridgeConfig &m_config;
    std::string m_password;
    std::map<std::string, std::string> m_environment;
    std::map<std::string, std::unique_ptr<AlarmClient>> m_clients;
    // The alarms the last look at the fleet folder found.
    std::vector<Alarm> m_alarms;
};

} // namespace alarmmqtt
