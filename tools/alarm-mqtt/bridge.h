#pragma once

#include "config.h"
#include "fleet.h"
#include "runner.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace alarmmqtt {

// What the bridge says of itself: one line each, on standard error (the
// unit's journal).
void say(const std::string &line);

// The topics of one alarm under the prefix.
struct AlarmTopics
{
    std::string set, state, availability, error, discovery;
};
AlarmTopics topicsOf(const BridgeConfig &config, const std::string &name);

// Home Assistant's discovery message for the alarm: a siren that shows its state.
std::string discoveryConfig(const BridgeConfig &config, const std::string &name);

// One alarm on the broker: a connection of its own, whose will says the
// alarm is offline, takes the alarm's commands and carries its state.
class AlarmClient
{
public:
    AlarmClient(const BridgeConfig &config, const std::string &password, const Alarm &alarm,
                const std::map<std::string, std::string> &childEnvironment);
    ~AlarmClient();
    AlarmClient(const AlarmClient &) = delete;
    AlarmClient &operator=(const AlarmClient &) = delete;

    bool start(std::string &error);
    // The state the last frame set; kept, and given again after a reconnection.
    void publishState(bool on);
    // A failed action: its number (if it had one) and its words.
    void publishError(std::optional<long> failure, const std::string &text, const std::string &action,
                      const std::string &user);
    // Says offline and leaves the broker (the alarm is gone or the bridge ends).
    void stop();

    const Alarm &alarm() const { return m_alarm; }

private:
    static void onConnect(mosquitto *client, void *self, int rc);
    static void onDisconnect(mosquitto *client, void *self, int rc);
    static void onMessage(mosquitto *client, void *self, const mosquitto_message *message);
    static void onPublish(mosquitto *client, void *self, int mid);
    void connected();
    void message(const mosquitto_message *message);

    const BridgeConfig &m_config;
    std::string m_password;
    Alarm m_alarm;
    AlarmTopics m_topics;
    AlarmRunner m_runner;
    mosquitto *m_client = nullptr;
    std::mutex m_stateMutex;
    std::optional<bool> m_state;
    bool m_started = false;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_connected = false; // a broker away hears no offline: its will says it
    std::mutex m_mutex;
    int m_lastPublished = -1;
    std::condition_variable m_published;
};

} // namespace alarmmqtt
