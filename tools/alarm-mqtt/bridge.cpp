/*
 * Ties one alarm to an MQTT broker: commands received on its set topic are passed to the
 * AlarmRunner, and states and errors go out as messages. start prepares the mosquitto client and
 * its network thread, and the static callbacks run on that thread and find their AlarmClient
 * through self. publishState and publishError can be called from other threads, so m_stateMutex
 * keeps the state messages in order. m_mutex and m_published let stop wait for the broker's
 * acknowledgement. stop ends the thread, and the destructor calls it before it frees the client.
 */
#include "bridge.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <mosquitto.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#ifndef ALARM_VERSION
#define ALARM_VERSION "unknown"
#endif

namespace alarmmqtt {

namespace {

// In seconds. A broker that hears nothing for one and a half times this, 45 seconds, drops the
// connection and publishes the will.
constexpr int kKeepAlive = 30;
// At least once: the broker acknowledges each message, which is what onPublish and the wait in
// stop depend on. The same command may therefore arrive twice.
constexpr int kQos = 1;

// A key file without a passphrase: never a prompt on a terminal.
int noPassphrase(char *, int, int, void *)
{
    // A length of zero, so loading an encrypted key fails instead of waiting for someone to type.
    return 0;
}

std::string hostName()
{
    // The buffer starts as zeros and its last byte is never offered to gethostname, so the name is
    // terminated even when it was cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

} // namespace

void say(const std::string &line)
{
    // Line and newline go out in one write; with two, a line from another alarm's thread could
    // land between them.
    const std::string text = "alarm-mqtt: " + line + "\n";
    (void)!::write(2, text.data(), text.size());
}

// With prefix "site" and name "hall" this gives "site/hall/set" and so on, while the discovery
// topic lies outside the prefix, where Home Assistant looks for it. The values fill AlarmTopics by
// position, so their order must follow its members.
AlarmTopics topicsOf(const BridgeConfig &config, const std::string &name)
{
    const std::string base = config.prefix + "/" + name + "/";
    return {base + "set", base + "state", base + "availability", base + "error",
            "homeassistant/siren/korvane_" + name + "/config"};
}

std::string discoveryConfig(const BridgeConfig &config, const std::string &name)
{
    const AlarmTopics topics = topicsOf(config, name);
    const std::string id = "korvane_" + name;
    // The words here must match the rest of the class: ON and OFF are what message accepts and
    // publishState sends, online and offline what connected, stop and the will publish. Home
    // Assistant knows the siren by unique_id, so a changed id would appear as a new one.
    const nlohmann::json message = {
        {"name", "声光报警"},
        {"unique_id", id},
        {"object_id", id},
        {"command_topic", topics.set},
        {"state_topic", topics.state},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"state_on", "ON"},
        {"state_off", "OFF"},
        {"qos", kQos},
        // The device knows its configured working state only: no tones,
        // no volume, no duration.
        {"support_duration", false},
        {"support_volume_set", false},
        {"availability", nlohmann::json::array({{{"topic", topics.availability},
                                                 {"payload_available", "online"},
                                                 {"payload_not_available", "offline"}}})},
        {"device",
         {{"identifiers", nlohmann::json::array({id})},
          {"name", "Korvane 报警器 " + name},
          {"manufacturer", "Korvane"},
          {"model", "声光报警器 (light and sounder, serial line)"},
          {"sw_version", ALARM_VERSION}}},
    };
    return message.dump();
}

// config is kept by reference and must outlive the client; the password and the alarm are copied.
AlarmClient::AlarmClient(const BridgeConfig &config, const std::string &password, const Alarm &alarm,
                         const std::map<std::string, std::string> &childEnvironment)
    : m_config(config), m_password(password), m_alarm(alarm), m_topics(topicsOf(config, alarm.name)),
      m_runner(alarm.name, alarm.folder, childEnvironment, [](const std::string &line) { say(line); })
{
}

AlarmClient::~AlarmClient()
{
    // Ends the network thread first, so that no callback can still be using the client when it is
    // destroyed.
    stop();
    if (m_client)
        mosquitto_destroy(m_client);
}

// Returns false only when the client could not be set up. A broker that cannot be reached is no
// failure: the thread keeps trying.
bool AlarmClient::start(std::string &error)
{
    std::string id = "korvane-alarm-mqtt-" + hostName();
    // Keeps the id within 64 characters by cutting the host's part, never the alarm's name. For
    // "hall" 59 characters stay in front, then the dash and 4 more. The name must stay whole: a
    // broker drops the older of two connections with the same id, so alarms sharing one would keep
    // pushing each other off.
    id = id.substr(0, 64 - 1 - m_alarm.name.size()) + "-" + m_alarm.name;
    // true asks for a clean session: the broker keeps neither the subscription nor commands sent
    // while the alarm was away, so connected subscribes anew each time. this comes back to the
    // callbacks as self.
    m_client = mosquitto_new(id.c_str(), true, this);
    if (!m_client) {
        error = std::strerror(errno);
        return false;
    }
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Small packets go at once: a state or an acknowledgement is not held
    // back for the broker's acknowledgement of the one before.
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    // The first step that fails skips the ones after it, and its code gives the error text.
    int rc = MOSQ_ERR_SUCCESS;
    if (!m_config.user.empty())
        rc = mosquitto_username_pw_set(m_client, m_config.user.c_str(), m_password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && m_config.tls) {
        const std::string key = credentialPath("key", m_config.key);
        rc = mosquitto_tls_set(m_client, m_config.ca.empty() ? nullptr : m_config.ca.c_str(),
                               m_config.ca.empty() ? "/etc/ssl/certs" : nullptr,
                               m_config.cert.empty() ? nullptr : m_config.cert.c_str(),
                               key.empty() ? nullptr : key.c_str(), noPassphrase);
    }
    // Must be set before connecting, because the will travels in the connect packet. 7 is the
    // length of "offline".
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(m_client, m_topics.availability.c_str(), 7, "offline", kQos, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = mosquitto_strerror(rc);
        return false;
    }
    mosquitto_connect_callback_set(m_client, onConnect);
    mosquitto_disconnect_callback_set(m_client, onDisconnect);
    mosquitto_message_callback_set(m_client, onMessage);
    mosquitto_publish_callback_set(m_client, onPublish);
    // The wait between attempts grows from 1 second to at most 30.
    mosquitto_reconnect_delay_set(m_client, 1, 30, true);
    // The loop's thread makes the connection and makes it again after a
    // loss, however long the broker is away.
    rc = mosquitto_loop_start(m_client);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_connect_async(m_client, m_config.host.c_str(), m_config.port, kKeepAlive);
        // Set even when the first connection failed: the thread is running, and stop must end it.
        m_started = true;
        if (rc != MOSQ_ERR_SUCCESS)
            say(m_alarm.name + ": " + m_config.host + ":" + std::to_string(m_config.port) + ": " +
                mosquitto_strerror(rc) + "; trying again");
        return true;
    }
    error = mosquitto_strerror(rc);
    return false;
}

void AlarmClient::onConnect(mosquitto *, void *self, int rc)
{
    auto *client = static_cast<AlarmClient *>(self);
    if (rc != 0) {
        say(client->m_alarm.name + ": the broker refused the connection: " + mosquitto_connack_string(rc));
        return;
    }
    client->connected();
}

void AlarmClient::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *client = static_cast<AlarmClient *>(self);
    client->m_connected = false;
    if (rc != 0 && !client->m_stopping)
        say(client->m_alarm.name + ": connection lost (" + mosquitto_strerror(rc) + "); connecting again");
}

void AlarmClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    static_cast<AlarmClient *>(self)->message(message);
}

void AlarmClient::onPublish(mosquitto *, void *self, int mid)
{
    auto *client = static_cast<AlarmClient *>(self);
    const std::lock_guard lock(client->m_mutex);
    // Set under the mutex, so that stop cannot miss an acknowledgement between its check and its
    // wait.
    client->m_lastPublished = mid;
    client->m_published.notify_all();
}

// Runs on the network thread at every connection, not just the first.
void AlarmClient::connected()
{
    m_connected = true;
    say(m_alarm.name + ": connected to " + m_config.host + ":" + std::to_string(m_config.port));
    mosquitto_subscribe(m_client, nullptr, m_topics.set.c_str(), kQos);
    // Online comes last: whoever hears it finds the siren's configuration and
    // the state already there.
    if (m_config.discovery) {
        const std::string config = discoveryConfig(m_config, m_alarm.name);
        mosquitto_publish(m_client, nullptr, m_topics.discovery.c_str(), static_cast<int>(config.size()), config.data(),
                          kQos, true);
    }
    {
        // A broker that restarted without its store has forgotten the state.
        const std::lock_guard lock(m_stateMutex);
        // Empty until the first publishState; until then no state is sent rather than a guessed
        // one.
        if (m_state) {
            const char *word = *m_state ? "ON" : "OFF";
            mosquitto_publish(m_client, nullptr, m_topics.state.c_str(), static_cast<int>(std::strlen(word)), word,
                              kQos, true);
        }
    }
    mosquitto_publish(m_client, nullptr, m_topics.availability.c_str(), 6, "online", kQos, true);
}

void AlarmClient::message(const mosquitto_message *message)
{
    const std::string payload(static_cast<const char *>(message->payload),
                              message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    // A kept command would run again at every reconnection.
    if (message->retain) {
        say(m_alarm.name + ": a retained command is not run; publish commands without retain");
        return;
    }
    // The payload must match exactly: "on" or "ON" followed by a newline runs nothing.
    if (payload == "ON") {
        m_runner.command(Command::On);
    } else if (payload == "OFF") {
        m_runner.command(Command::Off);
    } else {
        std::string shown;
        // Shows at most 64 bytes and escapes whatever is not printable ASCII, so a newline appears
        // as \x0A and a payload cannot start a log line of its own.
        for (const unsigned char c : payload.substr(0, 64))
            if (c >= 0x20 && c < 0x7f) {
                shown += static_cast<char>(c);
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                shown += escaped;
            }
        say(m_alarm.name + ": nothing run for the payload \"" + shown + (payload.size() > 64 ? "...\"" : "\"") + " (" +
            std::to_string(payload.size()) + " bytes): only ON and OFF are commands");
    }
}

void AlarmClient::publishState(bool on)
{
    // Held across the publish: a reconnection's state never overtakes a newer one.
    const std::lock_guard lock(m_stateMutex);
    // Kept even without a client, so a state given before start goes out once connected runs.
    m_state = on;
    if (!m_client)
        return;
    const char *word = on ? "ON" : "OFF";
    mosquitto_publish(m_client, nullptr, m_topics.state.c_str(), static_cast<int>(std::strlen(word)), word, kQos, true);
}

void AlarmClient::publishError(std::optional<long> failure, const std::string &text, const std::string &action,
                               const std::string &user)
{
    // failure stays null when the action had no number. The message is published without retain:
    // it tells of one event, and later subscribers should not take it for a new one.
    nlohmann::json message = {{"failure", nullptr}, {"text", text}, {"action", action}, {"user", user}};
    if (failure)
        message["failure"] = *failure;
    // Names in a log line may hold bytes that are no UTF-8: escaped, not refused.
    const std::string payload = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (m_client)
        mosquitto_publish(m_client, nullptr, m_topics.error.c_str(), static_cast<int>(payload.size()), payload.data(),
                          kQos, false);
}

void AlarmClient::stop()
{
    if (!m_started || m_stopping)
        return;
    // Set first, so that onDisconnect does not report the coming disconnection as a loss.
    m_stopping = true;
    // Said before leaving: a clean disconnection sends no will.
    int mid = -1;
    if (m_connected && mosquitto_publish(m_client, &mid, m_topics.availability.c_str(), 7, "offline", kQos, true) ==
                           MOSQ_ERR_SUCCESS) {
        // Acknowledgements come in order: the offline one's or a later one.
        std::unique_lock lock(m_mutex);
        // The condition is checked before waiting, so an acknowledgement that is already in
        // counts. After two seconds stop goes on without it.
        m_published.wait_for(lock, std::chrono::seconds(2), [&] { return m_lastPublished >= mid; });
    }
    // Must come before the loop is stopped: without force, mosquitto_loop_stop waits for a thread
    // that ends only after a disconnection was asked for.
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
}

} // namespace alarmmqtt
