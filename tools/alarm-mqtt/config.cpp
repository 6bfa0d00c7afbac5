/*
 * Reads the bridge's key = value file into a BridgeConfig and refuses the whole file at the first
 * mistake, with a message for the person who wrote it. readConfig checks each line by itself,
 * leaving the broker to parseBroker and the prefix to validPrefix. Rules that join several keys
 * wait until the last line has been read, so keys may come in any order. credentialPath lets a
 * file from the service's credentials take the place of a configured one, and AlarmClient::start
 * uses it again to find the same key.
 */
#include "config.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

namespace alarmmqtt {

namespace {

// Carriage returns count as blanks, so a file with Windows line ends reads the same. Text of
// blanks alone gives an empty string.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// "mqtt://HOST:PORT" or "mqtts://HOST:PORT"; the port may be left out. HOST is
// a name, an IPv4 address or an IPv6 address in brackets.
bool parseBroker(const std::string &value, BridgeConfig &config, std::string &reason)
{
    std::string rest;
    if (value.rfind("mqtt://", 0) == 0) {
        // config is written to along the way, so after a false result it may be half changed;
        // readConfig then gives it up.
        config.tls = false;
        rest = value.substr(7);
    } else if (value.rfind("mqtts://", 0) == 0) {
        config.tls = true;
        rest = value.substr(8);
    } else {
        reason = "broker 须为 mqtt://HOST:PORT 或 mqtts://HOST:PORT / broker must be mqtt://HOST:PORT or "
                 "mqtts://HOST:PORT";
        return false;
    }
    std::string host;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            reason = "IPv6 地址缺少 ] / the IPv6 address lacks its ]";
            return false;
        }
        // For "[::1]:1884" the bracket closes at 4, so host is "::1", after is ":1884" and port is
        // "1884".
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                reason = "地址后应为 :PORT / only :PORT may follow the address";
                return false;
            }
            port = after.substr(1);
        }
    } else {
        // The first colon splits host from port. An IPv6 address without brackets fails later on:
        // "fe80::1" leaves ":1" as the port, which is not all digits.
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos)
            port = rest.substr(colon + 1);
    }
    // Refuses the parts of a URL that have no place here, such as a user before @ or a path after
    // the host, instead of taking them into the host's name.
    if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) {
        reason = "broker 的主机名无效 / the broker's host is not valid";
        return false;
    }
    config.host = host;
    config.port = config.tls ? 8883 : 1883;
    if (!port.empty() || rest.find(':') != std::string::npos) {
        // The order of the tests matters: stoi sees only one to five digits, so it can neither
        // throw nor overflow. "99999" gets that far and fails the range.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535) {
            reason = "端口须为 1 至 65535 / the port must be 1 to 65535";
            return false;
        }
        config.port = std::stoi(port);
    }
    return true;
}

// A topic level path the bridge publishes under: no wildcard, no empty level.
bool validPrefix(const std::string &prefix)
{
    if (prefix.empty() || prefix.size() > 200 || prefix.front() == '/' || prefix.back() == '/')
        return false;
    // Two slashes in a row would make an empty level, as in "a//b".
    if (prefix.find("//") != std::string::npos)
        return false;
    // Unsigned, so that the bytes of UTF-8 text above 0x7f pass; as negative values they would
    // fall under the test for control characters.
    for (const unsigned char c : prefix)
        if (c == '+' || c == '#' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

bool readable(const std::string &path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

} // namespace

// A name that passes can stand as one topic level, since it holds no slash and no wildcard. Its
// limit of 32 also leaves 31 characters for the front part of the client id in AlarmClient::start.
bool validAlarmName(const std::string &name)
{
    if (name.empty() || name.size() > 32)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

std::string credentialPath(const std::string &name, const std::string &configured)
{
    const char *directory = std::getenv("CREDENTIALS_DIRECTORY");
    // CREDENTIALS_DIRECTORY is set by systemd for a unit with credentials. Only the file's
    // existence is asked here: one that exists but cannot be read is still chosen, and readConfig
    // then reports it rather than falling back to the configured file.
    if (directory && *directory) {
        const std::string path = std::string(directory) + "/" + name;
        if (::access(path.c_str(), F_OK) == 0)
            return path;
    }
    return configured;
}

std::optional<BridgeConfig> readConfig(const std::string &path, ConfigError &error)
{
    std::ifstream in(path);
    if (!in) {
        error.message = path + ": 无法读取配置文件 / cannot read the configuration file";
        return std::nullopt;
    }
    BridgeConfig config;
    std::set<std::string> seen;
    bool brokerGiven = false;
    std::string raw;
    int number = 0;
    // Returns nullopt so that a check can fail in one statement. number is captured by reference,
    // so a mistake in the third line is reported as path:3.
    const auto fail = [&](const std::string &reason) {
        error.message = path + ":" + std::to_string(number) + ": " + reason;
        return std::nullopt;
    };
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trimmed(raw);
        // A # starts a comment only at the beginning of a line; further on it belongs to the
        // value.
        if (line.empty() || line.front() == '#')
            continue;
        // Splits at the first equals sign, so a value may contain others.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            return fail("应为 key = value / expected key = value");
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        // Must stay in step with the branches below: a key added here without a branch of its own
        // would end in the last else and set fleet.
        static const std::set<std::string> kKeys = {"broker", "user",   "password_file", "ca",       "cert",
                                                    "key",    "prefix", "fleet",         "discovery"};
        if (!kKeys.count(key))
            return fail("未知的键 unknown key \"" + key + "\"");
        // insert reports false for a key that is in the set already, so a repeated key is an error
        // and not a silent override.
        if (!seen.insert(key).second)
            return fail("键 " + key + " 重复 / " + key + " is given twice");
        if (value.empty())
            return fail(key + " 没有值 / " + key + " has no value");
        std::string reason;
        if (key == "broker") {
            if (!parseBroker(value, config, reason))
                return fail(reason);
            brokerGiven = true;
        } else if (key == "user") {
            config.user = value;
        } else if (key == "prefix") {
            if (!validPrefix(value))
                return fail("prefix 须为不含 + 与 # 的主题，首尾无 / / prefix must be a topic without + or #, "
                            "nor / at either end");
            config.prefix = value;
        } else if (key == "discovery") {
            if (value != "on" && value != "off")
                return fail("discovery 须为 on 或 off / discovery must be on or off");
            config.discovery = value == "on";
        } else {
            // The files: absolute paths, so that the unit and a run by hand
            // read the same ones.
            if (value.front() != '/')
                return fail(key + " 须为绝对路径 / " + key + " must be an absolute path");
            if (key == "password_file")
                config.passwordFile = value;
            else if (key == "ca")
                config.ca = value;
            else if (key == "cert")
                config.cert = value;
            else if (key == "key")
                config.key = value;
            else
                config.fleet = value;
        }
    }
    number = 0;
    const auto failWhole = [&](const std::string &reason) {
        error.message = path + ": " + reason;
        return std::nullopt;
    };
    if (!brokerGiven)
        return failWhole("缺少 broker / broker is missing");
    // These are the paths as they will be used, with the unit's credentials first. So user can do
    // without password_file when the unit supplies the password.
    const std::string password = credentialPath("password", config.passwordFile);
    const std::string key = credentialPath("key", config.key);
    if (!config.passwordFile.empty() && config.user.empty())
        return failWhole("有 password_file 而无 user / password_file without user");
    if (!config.user.empty() && password.empty())
        return failWhole("user 须有 password_file（或服务的凭据 password）/ user needs password_file (or the unit's "
                         "credential password)");
    if (!config.cert.empty() && key.empty())
        return failWhole("cert 须有 key（或服务的凭据 key）/ cert needs key (or the unit's credential key)");
    if (config.cert.empty() && !config.key.empty())
        return failWhole("有 key 而无 cert / key without cert");
    if (!config.tls && (!config.cert.empty() || !config.ca.empty()))
        return failWhole("ca、cert 与 key 须用 mqtts:// / ca, cert and key need mqtts://");
    // The checks above have made sure that a user comes with a password and a cert with a key, so
    // one of the two is enough here.
    if (config.user.empty() && config.cert.empty())
        return failWhole("不允许匿名连接：须有 user 与 password_file，或 cert 与 key / no anonymous connection: give "
                         "user and password_file, or cert and key");
    // Tests the chosen paths, so a file that cannot be read is named at the start and not first
    // met while connecting. Empty ones were not given and are passed over.
    for (const std::string &file : {password, config.ca, config.cert, key})
        if (!file.empty() && !readable(file))
            return failWhole("无法读取 " + file + " / cannot read " + file);
    return config;
}

} // namespace alarmmqtt
