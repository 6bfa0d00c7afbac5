#pragma once

#include <optional>
#include <string>

namespace alarmmqtt {

// The bridge's one configuration file (/etc/korvane-alarm/mqtt.conf): who the
// broker is, how the bridge proves itself to it, the topics and the fleet.
// It holds no secret: the password and the key are files of their own, which
// the unit hands over as credentials.
struct BridgeConfig
{
    std::string host;
    int port = 0;
    bool tls = false; // mqtts://
    std::string user;
    std::string passwordFile;
    std::string ca;   // the broker's certificate or its authority; empty: the system's
    std::string cert; // the bridge's client certificate and its key
    std::string key;
    std::string prefix = "korvane/alarm";
    std::string fleet = "/opt/korvane-alarm";
    bool discovery = true;
};

// A configuration that cannot be used, with the place it was found:
// "FILE:LINE: reason" (no line for what the file as a whole lacks).
struct ConfigError
{
    std::string message;
};

// Reads and checks the file. The password file and the key may be replaced by
// the unit's credentials (credentialPath), so only their presence in the file
// or among the credentials is checked here.
std::optional<BridgeConfig> readConfig(const std::string &path, ConfigError &error);

// The file the bridge reads for `name` ("password", "key"): the unit's copy in
// $CREDENTIALS_DIRECTORY when it has one, else `configured`.
std::string credentialPath(const std::string &name, const std::string &configured);

// Whether NAME may name an alarm: 1 to 32 of a-z, 0-9 and "-".
bool validAlarmName(const std::string &name);

} // namespace alarmmqtt
