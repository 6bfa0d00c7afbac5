// alarm-mqtt against the real broker: mosquitto on 127.0.0.1 with a password
// file and an ACL of the test's own, the bridge by its unit's command line
// (with its own log socket, as on a machine without a log daemon), a fleet
// folder whose alarms' COM1 are pseudo-terminals. The test speaks MQTT with
// libmosquitto as Home Assistant or an operator's mosquitto_pub would.
#include "support/systemd_unit.h"
#include "support/test_files.h"
#include "support/frames.h"
#include "support/local_tcp.h"
#include "support/log_socket.h"
#include "support/named_rows.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"
#include "support/pseudo_terminal.h"
#include "support/wired_folder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace alarmtest;
using namespace std::chrono_literals;

namespace {

using alarmtest::PrintTo;

// Drives a real broker, a real bridge process and the alarm programs together, and checks both
// ends: the MQTT topics and the bytes on the pseudo-terminals. A command published by a Watch goes
// through the Broker to the Bridge, which runs Brimvale or Quorrath; the program writes a frame to
// the line and a log line that the bridge turns into the retained state. Most tests use the
// MqttBridge fixture, while the others try the shipped examples, the command line and faulty
// configurations. A Watch must be subscribed before the event it is to catch, and frames must be
// read off the line before the next ones are compared.
const QString kBridge = QStringLiteral(ALARM_BIN_DIR "/alarm-mqtt");
const QString kMosquitto = QStringLiteral("/usr/sbin/mosquitto");
const QString kPasswd = QStringLiteral("/usr/bin/mosquitto_passwd");
// Test passwords that can be searched for: one test looks for this text in the bridge's command
// line and in the environment its programs get, so it must not be a string that turns up there by
// chance.
const std::string kBridgePassword = "bridge-secret-5d1e";
const std::string kOperatorPassword = "operator-secret-77aa";

// The test's files are 0644 unless a test says otherwise.
void writeFile(const QString &path, const QByteArray &bytes,
               QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)
{
    // The qualifier is needed: an unqualified call would find this function itself and recurse
    // without end.
    alarmtest::writeFile(path, bytes, mode);
}

using alarmtest::readAll;

RunOptions withArguments(const QStringList &arguments, std::chrono::milliseconds timeout = 10s)
{
    RunOptions options;
    options.arguments = arguments;
    options.timeout = timeout;
    return options;
}

RunOptions withEnv(const std::map<QString, QString> &env)
{
    RunOptions options;
    options.env = env;
    return options;
}

// Polls `done` until it holds or `timeout` has passed.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s)
{
    // The steady clock does not jump when the system time is set, so the wait keeps its length.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock is looked at, so it is evaluated at least once even
    // with a timeout of zero. One slow evaluation can carry the wait past the deadline, since the
    // time is checked only between tries.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// mosquitto on a free port of 127.0.0.1: users `bridge` (may publish the
// alarms' topics and read their commands) and `operator` (Home Assistant's
// part: commands, and reading everything), anonymous refused, no store (a
// restart forgets every retained message).
struct BrokerUser
{
    std::string name;
    std::string password;
};

// Owns the broker's folder, its port and its process. The constructor writes the password file,
// the ACL and the configuration and then starts the process; stop() followed by start() is a
// restart on the same port with the same files, which lets the bridge find it again.
class Broker
{
public:
    // The test's own broker.
    Broker()
        : Broker({{"bridge", kBridgePassword}, {"operator", kOperatorPassword}},
                 "user bridge\n"
                 "topic read korvane/alarm/+/set\n"
                 "topic write korvane/alarm/+/state\n"
                 "topic write korvane/alarm/+/availability\n"
                 "topic write korvane/alarm/+/error\n"
                 "topic write homeassistant/siren/+/config\n"
                 "user operator\n"
                 "topic write korvane/alarm/+/set\n"
                 "topic read #\n",
                 "listener @PORT@ 127.0.0.1\n"
                 "allow_anonymous false\n"
                 "password_file @PASSWD@\n"
                 "acl_file @ACL@\n")
    {
    }
    // A broker of `users` with `acl` and the listener and checks of `conf`, in
    // which @PORT@, @PASSWD@, @ACL@ and @DIR@ (the broker's folder) are filled in.
    Broker(const std::vector<BrokerUser> &users, const QByteArray &acl, QByteArray conf) : m_port(freeTcpPort())
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        const QString passwd = m_dir.filePath(QStringLiteral("passwd"));
        // The -c option makes a new password file and would empty one that is there, so it goes
        // with the first user alone. The later calls add to the file.
        bool first = true;
        for (const BrokerUser &user : users) {
            QStringList args;
            if (first)
                args << QStringLiteral("-c");
            first = false;
            // With -b the password is taken from the command line, so mosquitto_passwd does not
            // ask for it at a terminal.
            args << QStringLiteral("-b") << passwd << QString::fromStdString(user.name)
                 << QString::fromStdString(user.password);
            const RunResult r = runProgram(kPasswd, withArguments(args));
            if (r.exitCode != 0)
                throw std::runtime_error("mosquitto_passwd: " + r.errText().toStdString());
        }
        ::chmod(QFile::encodeName(passwd).constData(), 0644);
        writeFile(m_dir.filePath(QStringLiteral("acl")), acl);
        // The text came in by value, so the caller's copy keeps its marks. A mark that does not
        // occur is simply not replaced, which lets a configuration do without @DIR@.
        conf.replace("@PORT@", QByteArray::number(m_port))
            .replace("@PASSWD@", QFile::encodeName(passwd))
            .replace("@ACL@", QFile::encodeName(m_dir.filePath(QStringLiteral("acl"))))
            .replace("@DIR@", QFile::encodeName(m_dir.path()));
        // As root, mosquitto would become the user mosquitto, who cannot reach
        // the test's files; no store, so a restart forgets what was retained.
        writeFile(m_dir.filePath(QStringLiteral("mosquitto.conf")), "user root\npersistence false\n" + conf);
        // Last, because the process reads the three files when it starts.
        start();
    }
    QString folder() const { return m_dir.path(); }
    ~Broker() { stop(); }

    quint16 port() const { return m_port; }

    void start()
    {
        RunOptions options = withArguments({QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
        options.discardOutput = true;
        m_run = std::make_unique<BackgroundRun>(kMosquitto, options);
        // Returns only when the port is listening, so a client may connect straight after. If that
        // takes more than ten seconds the exception ends the test.
        if (!eventually([&] { return listening(m_port); }, 10s))
            throw std::runtime_error("mosquitto does not listen");
    }
    // Does nothing when the broker is not running, so the destructor may follow a test's own
    // stop().
    void stop()
    {
        if (!m_run)
            return;
        m_run->terminate(SIGTERM);
        m_run->finish(5s);
        m_run.reset();
    }

private:
    // Declared before the process, so it is destroyed after it: the files outlive the broker that
    // uses them.
    QTemporaryDir m_dir;
    quint16 m_port;
    std::unique_ptr<BackgroundRun> m_run;
};

// A message as it arrived. The retained flag is set on what the broker had kept when the
// subscription was made; the same message passed on live to an existing subscriber comes without
// it.
struct Message
{
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A client of the test's: subscribed to `topic` before the constructor
// returns, it keeps every message that comes.
class Watch
{
public:
    // Over TLS with `ca`; with `cert` and `key` by a client certificate.
    Watch(quint16 port, const std::string &topic = "#", const std::string &user = "operator",
          const std::string &password = kOperatorPassword, const std::string &ca = {}, const std::string &cert = {},
          const std::string &key = {})
    {
        // With no client id given, the library makes a random one, which needs a clean session.
        // Several of these clients can thus be connected at once without throwing each other out.
        // The object's address goes along for the callbacks, so it must stay where it is.
        m_client = mosquitto_new(nullptr, true, this);
        // An empty user means no login by name at all, for a client that shows a certificate
        // instead.
        if (!user.empty())
            mosquitto_username_pw_set(m_client, user.c_str(), password.c_str());
        if (!ca.empty())
            mosquitto_tls_set(m_client, ca.c_str(), nullptr, cert.empty() ? nullptr : cert.c_str(),
                              key.empty() ? nullptr : key.c_str(), nullptr);
        // This runs on the library's network thread, hence the lock. The library frees the message
        // after the callback, so topic and payload are copied; the payload is taken by its length
        // and may hold NUL bytes.
        mosquitto_message_callback_set(m_client, [](mosquitto *, void *self, const mosquitto_message *m) {
            auto *watch = static_cast<Watch *>(self);
            const std::lock_guard lock(watch->m_mutex);
            watch->m_messages.push_back(
                {m->topic, std::string(static_cast<const char *>(m->payload), static_cast<std::size_t>(m->payloadlen)),
                 m->retain});
        });
        // Counts the broker's answers to subscriptions. A refusal is an answer too, so the number
        // tells that the request was dealt with, not that it was granted.
        mosquitto_subscribe_callback_set(m_client, [](mosquitto *, void *self, int, int, const int *) {
            auto *watch = static_cast<Watch *>(self);
            const std::lock_guard lock(watch->m_mutex);
            ++watch->m_subscribed;
        });
        // At QoS 1 this is called when the broker's acknowledgement comes in, not when the message
        // is sent, so the count can be compared with m_sent.
        mosquitto_publish_callback_set(m_client, [](mosquitto *, void *self, int) {
            auto *watch = static_cast<Watch *>(self);
            const std::lock_guard lock(watch->m_mutex);
            ++watch->m_acknowledged;
        });
        // The callbacks are set before this, so no answer can come in unnoticed.
        if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("the test cannot connect to the broker");
        // Starts the thread that handles the traffic. Without it the subscription below would get
        // no answer and the wait would run out.
        mosquitto_loop_start(m_client);
        mosquitto_subscribe(m_client, nullptr, topic.c_str(), 1);
        if (!eventually([&] { return locked([&] { return m_subscribed > 0; }); }, 5s))
            throw std::runtime_error("no subscription");
    }
    ~Watch()
    {
        // Disconnecting lets the network thread end, and loop_stop without force waits for that
        // end. Only then may the client be freed: until then a callback could still use it and
        // this object.
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
    }

    void publish(const std::string &topic, const std::string &payload, bool retain = false)
    {
        {
            const std::lock_guard lock(m_mutex);
            // Counted before sending: the acknowledgement may come on the other thread right away,
            // and the two counts must not agree while a message is still to go out. The lock is
            // let go before the library is called.
            ++m_sent;
        }
        // The length is passed, so an empty payload and one with a NUL inside go out as they are.
        // QoS 1 asks for the acknowledgement that allAcknowledged() waits for.
        mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                          retain);
    }
    // Everything the broker kept for the subscription has come: it answers a
    // later subscription after it.
    void settle()
    {
        // The count before the new subscription is the mark to pass: if one was answered so far,
        // the wait ends at two. The topic itself carries nothing; its answer is all that matters.
        int before = 0;
        {
            const std::lock_guard lock(m_mutex);
            before = m_subscribed;
        }
        mosquitto_subscribe(m_client, nullptr, "korvane/test/settle", 1);
        if (!eventually([&] { return locked([&] { return m_subscribed > before; }); }, 5s))
            throw std::runtime_error("no answer to a subscription");
    }
    // Every publish so far reached the broker.
    bool allAcknowledged(std::chrono::milliseconds timeout = 20s)
    {
        // Holds as soon as as many acknowledgements as publishes are counted. It says nothing
        // about what the bridge did with them.
        return eventually([&] { return locked([&] { return m_acknowledged == m_sent; }); }, timeout);
    }

    // Gives a copy in order of arrival, so the caller can look through it without the lock. The
    // topic is compared as a whole, also when the subscription used a wildcard.
    std::vector<Message> messages(const std::string &topic)
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Message> found;
        for (const Message &m : m_messages)
            if (m.topic == topic)
                found.push_back(m);
        return found;
    }
    // The last message on `topic` is `payload`, within `timeout`.
    bool lastIs(const std::string &topic, const std::string &payload, std::chrono::milliseconds timeout = 10s)
    {
        // Messages that are already there count as well, so a wait for "OFF" means something new
        // only if the last one before was different. Only the newest is compared: after ON and
        // OFF, a wait for "ON" goes on.
        return eventually(
            [&] {
                const auto found = messages(topic);
                return !found.empty() && found.back().payload == payload;
            },
            timeout);
    }

private:
    // The mutex cannot be taken twice by one thread, so the function passed in must read the
    // members directly and not call messages() or publish().
    bool locked(const std::function<bool()> &f)
    {
        const std::lock_guard lock(m_mutex);
        return f();
    }

    mosquitto *m_client = nullptr;
    std::mutex m_mutex;
    std::vector<Message> m_messages;
    int m_subscribed = 0; // subscriptions answered
    int m_sent = 0;
    int m_acknowledged = 0;
};

// What the broker keeps for `topic` now, as a new subscriber gets it.
std::optional<std::string> retained(quint16 port, const std::string &topic, const std::string &user = "operator",
                                    const std::string &password = kOperatorPassword, const std::string &ca = {})
{
    // A new client each time, because the broker sends its kept messages when a subscription is
    // made.
    Watch watch(port, topic, user, password, ca);
    // Without this, "nothing is kept" could not be told from "not arrived yet".
    watch.settle();
    const auto found = watch.messages(topic);
    // The flag is checked too: a live message that slips in while this client is connected is not
    // what the broker keeps.
    if (!found.empty() && found.front().retained)
        return found.front().payload;
    return std::nullopt;
}

// The retained value of `topic` becomes `payload` (it may lag the live one).
bool retainedBecomes(quint16 port, const std::string &topic, const std::string &payload)
{
    // Each try makes a new connection, and a topic with nothing kept compares as unequal to any
    // payload, so the poll goes on.
    return eventually([&] { return retained(port, topic) == payload; }, 10s);
}

// FLEET/alarms, made when first asked for.
QString alarmsOf(const QString &fleet)
{
    QDir().mkpath(fleet + QStringLiteral("/alarms"));
    return fleet + QStringLiteral("/alarms");
}

// One more alarm of the fleet: FLEET/alarms/NAME with its programs, Set.ini and
// its own line.
struct ExtraAlarm
{
    // The folder's name is also the alarm's name in the topics: "north" is commanded at
    // korvane/alarm/north/set. The alarm lasts as long as this object, so a test can take it away
    // by destroying it.
    ExtraAlarm(const QString &fleet, const QByteArray &name, const QByteArray &setIni = standardSetIni())
        : folder(alarmsOf(fleet), name)
    {
        // The first copy brings the box piece along for both.
        if (!folder.made() || !folder.copyProgram("brimvale") ||
            !folder.writeNew("quorrath", readAll(QStringLiteral(ALARM_BIN_DIR "/quorrath")), 0755) ||
            !folder.writeNew("Set.ini", setIni))
            throw std::runtime_error("cannot lay out alarm " + name.toStdString());
        // The link points at this alarm's own pseudo-terminal, so its frames can be told from
        // those of the others by where they arrive.
        line.linkAs(QFile::decodeName(folder.path() + "/COM1"));
    }
    // Declared before the line, so the pseudo-terminal is closed first and the folder goes after
    // it.
    RawFolder folder;
    PseudoTerminal line;
};

// The bridge, started as its unit starts it: `alarm-mqtt --config FILE`, here
// with a log socket of its own. Its own lines go to a file the test reads.
class Bridge
{
public:
    // `logFrom`: where it reads the programs' lines (--log FILE, say); empty:
    // a socket of its own.
    Bridge(const QByteArray &config, const std::map<std::string, std::string> &env = {},
           const QStringList &logFrom = {})
        : m_logFrom(logFrom)
    {
        // The operators' runs reach the log socket in here; the file holds no secret.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        m_config = m_dir.filePath(QStringLiteral("mqtt.conf"));
        writeFile(m_config, config);
        m_socket = m_dir.filePath(QStringLiteral("log.sock"));
        m_log = m_dir.filePath(QStringLiteral("bridge.log"));
        start(env);
    }
    ~Bridge() { stop(); }

    // Also used to start again after kill() or stop(), with the same configuration and log file.
    // An environment given at construction is not remembered and has to be passed again.
    void start(const std::map<std::string, std::string> &env = {})
    {
        const QByteArray program = QFile::encodeName(kBridge);
        const QByteArray config = QFile::encodeName(m_config);
        // The pair given at construction is an option and its value, such as --log FILE; without
        // one the bridge is told to listen on a socket in its own folder.
        const QByteArray logOption = m_logFrom.isEmpty() ? "--log-socket" : m_logFrom.value(0).toUtf8();
        const QByteArray socket = QFile::encodeName(m_logFrom.isEmpty() ? m_socket : m_logFrom.value(1));
        const QByteArray log = QFile::encodeName(m_log);
        // The function runs in the child process. The strings were made beforehand and are
        // captured by value, so they stay valid for argv up to the exec.
        m_run = std::make_unique<BackgroundRun>(
            [=]() {
                // Appending keeps the lines of an earlier run when the bridge is started again.
                // Both output streams are sent to this one file, so log() shows them in the order
                // written.
                const int fd = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                // Set in the child alone, so the test's own environment and the programs it runs
                // by hand are not changed.
                for (const auto &[name, value] : env)
                    ::setenv(name.c_str(), value.c_str(), 1);
                // Gives alarm-mqtt --config FILE --log-socket SOCKET when no other log source was
                // named. The closing null pointer is what ends the list for execv.
                const char *argv[] = {program.constData(),   "--config",         config.constData(),
                                      logOption.constData(), socket.constData(), nullptr};
                ::execv(program.constData(), const_cast<char **>(argv));
                // Reached only when execv failed; 127 is the shell's status for a command that
                // could not be found.
                return 127;
            },
            RunOptions{});
    }
    // Ends the bridge with SIGTERM, as its unit would, and keeps the result for the test to look
    // at. It does nothing when no bridge is running, so it can be called again by the destructor.
    void stop()
    {
        if (!m_run)
            return;
        m_run->terminate(SIGTERM);
        m_result = m_run->finish(10s);
        m_run.reset();
    }
    void kill()
    {
        // SIGKILL cannot be caught, so the bridge has no chance to publish anything on its way
        // out. The process must be running: unlike stop(), this does not ask first.
        m_run->terminate(SIGKILL);
        m_result = m_run->finish(10s);
        m_run.reset();
    }

    int pid() const { return m_run ? m_run->pid() : -1; }
    QString socket() const { return m_socket; }
    QString log() const { return QString::fromUtf8(readAll(m_log)); }
    const RunResult &result() const { return m_result; }
    // The variables that point an operator's run at the bridge's log socket.
    std::map<QString, QString> logEnv() const { return {{QStringLiteral("ALARM_LOG_SOCKET"), m_socket}}; }

private:
    QTemporaryDir m_dir;
    QStringList m_logFrom;
    QString m_config, m_socket, m_log;
    std::unique_ptr<BackgroundRun> m_run;
    RunResult m_result;
};

QByteArray bridgeConfig(quint16 port, const QString &fleet, const QString &passwordFile, const QByteArray &more = {})
{
    // The port fills %1, and the two paths are then put in by one call, so a percent sign in the
    // first path is not taken for a place to fill. What a test adds is appended as it is, after
    // the fixed lines.
    return QStringLiteral("# the test's bridge\n"
                          "broker = mqtt://127.0.0.1:%1\n"
                          "user = bridge\n"
                          "password_file = %2\n"
                          "fleet = %3\n")
               .arg(port)
               .arg(passwordFile, fleet)
               .toUtf8() +
           more;
}

// The common setting: a broker, the bridge's password file and a program folder that is both the
// fleet and its default alarm. The bridge is not started by SetUp, since several tests must first
// add alarms, leave a retained message or change the password.
class MqttBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFile::exists(kMosquitto))
            GTEST_SKIP() << "mosquitto is not installed (scripts/packages.txt)";
        // The library has to be initialised before any Watch makes a client.
        mosquitto_lib_init();
        broker = std::make_unique<Broker>();
        // Readable by the owner alone. The newline at the end is there on purpose: the bridge must
        // log in with the text before it.
        writeFile(secrets.filePath(QStringLiteral("password")), QByteArray::fromStdString(kBridgePassword) + "\n",
                  QFile::ReadOwner | QFile::WriteOwner);
    }
    void TearDown() override
    {
        // The bridge goes first, so it can still say goodbye to a broker that is there. After a
        // skip both pointers are empty and resetting them does nothing.
        bridge.reset();
        broker.reset();
    }

    QString passwordFile() const { return secrets.filePath(QStringLiteral("password")); }
    QString fleet() const { return main.folder.path(); }
    void startBridge(const QByteArray &more = {})
    {
        bridge = std::make_unique<Bridge>(bridgeConfig(broker->port(), fleet(), passwordFile(), more));
    }
    // The bridge is serving the default alarm: its availability is online.
    void startServing(const QByteArray &more = {})
    {
        // Subscribed before the bridge starts, so its first message cannot be missed.
        Watch watch(broker->port(), "korvane/alarm/default/availability");
        startBridge(more);
        // A failed ASSERT leaves only this helper. The tests therefore call it inside
        // ASSERT_NO_FATAL_FAILURE, which stops the test itself.
        ASSERT_TRUE(watch.lastIs("korvane/alarm/default/availability", "online")) << bridge->log().toStdString();
    }
    // Publishes `payload` as the operator and returns at once.
    void command(const std::string &alarm, const std::string &payload)
    {
        // A short-lived client that publishes and waits for the broker's acknowledgement. The
        // program may not have run yet when this returns, so the caller has to wait for the frame
        // or the state.
        Watch watch(broker->port(), "korvane/alarm/" + alarm + "/state");
        watch.publish("korvane/alarm/" + alarm + "/set", payload);
        ASSERT_TRUE(watch.allAcknowledged());
    }

    std::unique_ptr<Broker> broker;
    QTemporaryDir secrets;
    WiredFolder main{WiredFolder::Layout{.programs = {QStringLiteral("brimvale"), QStringLiteral("quorrath")}}};
    std::unique_ptr<Bridge> bridge;
};

TEST_F(MqttBridge, OnAndOffPutTheirFramesOnTheLineAndLeaveTheStateRetained)
{
    ASSERT_NO_FATAL_FAILURE(startServing());
    // Subscribed before the commands, so the live messages are seen; what the broker keeps is
    // asked for separately below.
    Watch watch(broker->port(), "korvane/alarm/default/state");

    watch.publish("korvane/alarm/default/set", "ON");
    // A frame has nine bytes. Comparing it shows that the command got as far as the line, not just
    // that the bridge reported a state.
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound1));
    ASSERT_TRUE(watch.lastIs("korvane/alarm/default/state", "ON")) << bridge->log().toStdString();
    EXPECT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/default/state", "ON"));

    watch.publish("korvane/alarm/default/set", "OFF");
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kAllOff));
    ASSERT_TRUE(watch.lastIs("korvane/alarm/default/state", "OFF")) << bridge->log().toStdString();
    EXPECT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/default/state", "OFF"));
    // One frame per command, nothing more.
    EXPECT_EQ(main.line.readUntilQuiet(), QByteArray());
}

TEST_F(MqttBridge, AnOperatorsRunsSetTheStateAsTheirFramesDo)
{
    ASSERT_NO_FATAL_FAILURE(startServing());
    Watch watch(broker->port(), "korvane/alarm/default/state");
    watch.publish("korvane/alarm/default/set", "ON");
    ASSERT_TRUE(watch.lastIs("korvane/alarm/default/state", "ON"));
    // Takes the ON frame off the line, so that the next nine bytes read are those of Quorrath.
    main.line.readAtLeast(9);

    // Quorrath run by hand, not through the broker: its log line turns the state.
    const RunResult stop = runProgram(main.program(QStringLiteral("quorrath")), withEnv(bridge->logEnv()));
    ASSERT_EQ(stop.exitCode, 0) << stop.errText().toStdString();
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kAllOff));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/default/state", "OFF"));
    EXPECT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/default/state", "OFF"));

    // A Set.ini whose state is light off, sound 2 still sounds: ON.
    main.folder.writeSetIni(standardSetIni(QStringLiteral("COM1"), 9600, 2, 0));
    const RunResult start = runProgram(main.program(QStringLiteral("brimvale")), withEnv(bridge->logEnv()));
    ASSERT_EQ(start.exitCode, 0) << start.errText().toStdString();
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kSound2Only));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/default/state", "ON"));
}

TEST_F(MqttBridge, AnOperatorsRunAsAUserOfItsOwnSetsTheState)
{
    if (!operatorsAvailable())
        GTEST_SKIP() << "needs root and the operators fixture";
    QTemporaryDir temp;
    // The other user needs access to the folder and its programs, so this comes before the bridge
    // and the run.
    ASSERT_TRUE(main.shareWithOperators(temp.path()));
    ASSERT_NO_FATAL_FAILURE(startServing());
    Watch watch(broker->port(), "korvane/alarm/default/state");
    watch.publish("korvane/alarm/default/set", "ON");
    ASSERT_TRUE(watch.lastIs("korvane/alarm/default/state", "ON"));
    main.line.readAtLeast(9);

    // korvane-op1 switches it off by hand; the line names op1, and op1 sent it.
    RunOptions options = withEnv(bridge->logEnv());
    // Running under the operator's uid makes the name in the log line and the sender of the
    // datagram agree, which is what the bridge checks before it believes the line.
    options.user = kOperator1;
    options.env[QStringLiteral("TMPDIR")] = temp.path();
    // The test's own working directory may be closed to this user; the root directory is not.
    options.workingDirectory = QStringLiteral("/");
    const RunResult stop = runProgram(main.program(QStringLiteral("quorrath")), options);
    ASSERT_EQ(stop.exitCode, 0) << stop.errText().toStdString();
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kAllOff));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/default/state", "OFF")) << bridge->log().toStdString();
}

TEST_F(MqttBridge, AFailedRunLeavesTheStateAndSaysWhyOnTheErrorTopic)
{
    ASSERT_NO_FATAL_FAILURE(startServing());
    // One subscription for the state and the error topic, so both can be looked at after the
    // failed run.
    Watch watch(broker->port(), "korvane/alarm/default/#");
    watch.publish("korvane/alarm/default/set", "ON");
    ASSERT_TRUE(watch.lastIs("korvane/alarm/default/state", "ON"));
    main.line.readAtLeast(9);

    // COM1 leads nowhere now: Quorrath fails to open it (8002).
    main.link(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB-gone"));
    watch.publish("korvane/alarm/default/set", "OFF");
    // The error message marks the end of the failed run. Only after it does an unchanged state
    // below mean anything.
    ASSERT_TRUE(eventually([&] { return !watch.messages("korvane/alarm/default/error").empty(); }))
        << bridge->log().toStdString();
    const Message error = watch.messages("korvane/alarm/default/error").back();
    // A failure is news, not a state: a client that subscribes later must not be shown it as if it
    // had just happened.
    EXPECT_FALSE(error.retained);
    const QJsonObject words = QJsonDocument::fromJson(QByteArray::fromStdString(error.payload)).object();
    EXPECT_EQ(words.value(QStringLiteral("failure")).toInt(), 8002) << error.payload;
    EXPECT_TRUE(words.value(QStringLiteral("text")).toString().contains(QStringLiteral("opening the port")))
        << error.payload;
    EXPECT_EQ(words.value(QStringLiteral("action")).toString(), QStringLiteral("stop"));
    // The alarm is still on, as far as anyone knows.
    EXPECT_EQ(watch.messages("korvane/alarm/default/state").back().payload, "ON");
    // Checked in both places: no OFF was sent live, and the broker still keeps ON for new
    // subscribers.
    EXPECT_EQ(retained(broker->port(), "korvane/alarm/default/state"), "ON");
}

TEST_F(MqttBridge, EachAlarmOfTheFleetIsCommandedByItsName)
{
    ExtraAlarm north(fleet(), "north");
    // Its settings are sound 0 and light 1, which give a frame other than north's. A command run
    // with the wrong alarm's Set.ini would show in the bytes.
    ExtraAlarm east2(fleet(), "east-2", standardSetIni(QStringLiteral("COM1"), 9600, 0, 1));
    ASSERT_NO_FATAL_FAILURE(startServing());
    Watch watch(broker->port(), "korvane/alarm/#");
    // startServing() waits for the default alarm only, so a named one needs a wait of its own
    // before it is commanded.
    ASSERT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/east-2/availability", "online"))
        << bridge->log().toStdString();

    watch.publish("korvane/alarm/east-2/set", "ON");
    EXPECT_EQ(east2.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightOnly));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/east-2/state", "ON"));
    watch.publish("korvane/alarm/north/set", "ON");
    EXPECT_EQ(north.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound1));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/north/state", "ON"));
    watch.publish("korvane/alarm/north/set", "OFF");
    EXPECT_EQ(north.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kAllOff));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/north/state", "OFF"));

    // Each frame went to its own alarm only; the default one was not touched.
    EXPECT_EQ(main.line.readUntilQuiet(), QByteArray());
    // ON was the one command for this alarm, and its frame has been read. Anything more on this
    // line would be a frame meant for north.
    EXPECT_EQ(east2.line.readUntilQuiet(200ms), QByteArray());
    EXPECT_TRUE(watch.messages("korvane/alarm/default/state").empty());
    EXPECT_EQ(watch.messages("korvane/alarm/east-2/state").back().payload, "ON");
}

TEST_F(MqttBridge, AnAlarmMadeOrRemovedWhileTheBridgeRunsComesAndGoes)
{
    ASSERT_NO_FATAL_FAILURE(startServing());
    // Held by pointer so that it can be destroyed, and its folder removed, in the middle of the
    // test.
    auto late = std::make_unique<ExtraAlarm>(fleet(), "late");
    ASSERT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/late/availability", "online"))
        << bridge->log().toStdString();
    command("late", "ON");
    EXPECT_EQ(late->line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound1));

    // alarm-fleet remove: the folder goes, the alarm says offline; the others stay.
    late.reset();
    EXPECT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/late/availability", "offline"))
        << bridge->log().toStdString();
    // One alarm's end must not take the others along, although they share one bridge and one
    // connection.
    EXPECT_EQ(retained(broker->port(), "korvane/alarm/default/availability"), "online");
}

struct IgnoredCommand
{
    const char *name;
    // A std::string, since one payload has a NUL inside and would be cut short as a C string.
    std::string topic;
    std::string payload;
};

// The rows fall into two groups. The first nine go to the default alarm's own command topic with a
// payload that is neither ON nor OFF, and the test counts one log line for each, so its number
// must follow when such a row is added. The rest have a fault in the topic. The length 6 in the
// NUL row keeps the whole of "ON", NUL and "OFF".
const IgnoredCommand kIgnored[] = {
    {"lower_case", "korvane/alarm/default/set", "on"},
    {"trailing_blank", "korvane/alarm/default/set", "ON "},
    {"trailing_newline", "korvane/alarm/default/set", "ON\n"},
    {"empty", "korvane/alarm/default/set", ""},
    {"number", "korvane/alarm/default/set", "1"},
    {"json", "korvane/alarm/default/set", "{\"state\":\"ON\"}"},
    {"shell_words", "korvane/alarm/default/set", "ON; touch /tmp/korvane-mqtt-pwned"},
    {"command_substitution", "korvane/alarm/default/set", "$(touch /tmp/korvane-mqtt-pwned)"},
    {"nul_inside", "korvane/alarm/default/set", std::string("ON\0OFF", 6)},
    {"unknown_alarm", "korvane/alarm/nosuch/set", "ON"},
    {"name_in_capitals", "korvane/alarm/DEFAULT/set", "ON"},
    {"deeper_topic", "korvane/alarm/default/set/now", "ON"},
    {"other_prefix", "korvane/alarms/default/set", "ON"},
    {"state_topic", "korvane/alarm/default/state", "ON"},
};

TEST_F(MqttBridge, AnythingButOnOrOffToAKnownAlarmRunsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The default subscription is "#", but this client serves for publishing. The ACL lets the
    // operator write to korvane/alarm/+/set alone, so the last three rows are stopped at the
    // broker already.
    Watch watch(broker->port());
    for (const IgnoredCommand &row : kIgnored)
        watch.publish(row.topic, row.payload);
    // The last word: the one command that runs. Commands of one alarm are
    // taken in order, so had any of the above run, its frame would come first.
    watch.publish("korvane/alarm/default/set", "OFF");
    ASSERT_TRUE(watch.allAcknowledged());
    // Reading one frame and then finding the line quiet proves both halves: the valid command ran,
    // and nothing ran before or after it.
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kAllOff)) << bridge->log().toStdString();
    EXPECT_EQ(main.line.readUntilQuiet(), QByteArray());
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/korvane-mqtt-pwned")));
    // Each refused payload of the alarm's own topic left its line.
    EXPECT_EQ(bridge->log().count(QStringLiteral("nothing run for the payload")), 9) << bridge->log().toStdString();
    EXPECT_EQ(bridge->log().count(QStringLiteral(" runs ")), 1);
}

TEST_F(MqttBridge, ARetainedCommandIsNotRunAtTheConnection)
{
    // Left on the broker by a careless `mosquitto_pub -r`: each reconnection
    // of the bridge would sound the alarm again.
    {
        // In a block of its own, so this client is gone before the bridge connects and the message
        // exists only as what the broker kept.
        Watch watch(broker->port(), "korvane/alarm/default/set");
        watch.publish("korvane/alarm/default/set", "ON", true);
        ASSERT_TRUE(watch.allAcknowledged());
    }
    ASSERT_NO_FATAL_FAILURE(startServing());
    command("default", "OFF");
    // The first frame on the line must be that of OFF. Had the kept ON been run at the connection,
    // its frame would stand here.
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kAllOff)) << bridge->log().toStdString();
    EXPECT_TRUE(bridge->log().contains(QStringLiteral("a retained command is not run")));
}

TEST_F(MqttBridge, AfterABrokerRestartTheAlarmIsOnlineWithItsStateAgain)
{
    ASSERT_NO_FATAL_FAILURE(startServing());
    command("default", "ON");
    // Waits until the state has been published, so that the bridge has one to give back after the
    // restart.
    ASSERT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/default/state", "ON"));
    // Leaves the line empty, so the frame compared at the end is the one from after the restart.
    main.line.readAtLeast(9);

    // The broker keeps nothing across its restart; the bridge gives it back.
    broker->stop();
    broker->start();
    EXPECT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/default/availability", "online"))
        << bridge->log().toStdString();
    EXPECT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/default/state", "ON"));
    // And takes commands again.
    command("default", "OFF");
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kAllOff));
}

TEST_F(MqttBridge, ABridgeThatEndsLeavesTheAlarmOffline)
{
    ASSERT_NO_FATAL_FAILURE(startServing());
    // Killed: the broker gives the will.
    bridge->kill();
    EXPECT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/default/availability", "offline"));

    // Stopped by its unit: it says so itself.
    bridge->start();
    // Needed before stopping: the kill above left "offline" with the broker, and without an
    // "online" in between the last check would be met by that old value.
    ASSERT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/default/availability", "online"));
    bridge->stop();
    EXPECT_TRUE(bridge->result().exited && bridge->result().exitCode == 0) << bridge->log().toStdString();
    // Asked once, without polling: the bridge has exited with status 0 by now, so its farewell
    // must already be there.
    EXPECT_EQ(retained(broker->port(), "korvane/alarm/default/availability"), "offline");
}

TEST_F(MqttBridge, AFloodOfCommandsRunsTheLastOneLastWithoutAQueue)
{
    ASSERT_NO_FATAL_FAILURE(startServing());
    Watch watch(broker->port(), "korvane/alarm/default/state");
    // An even number, and the commands alternate from ON at 0, so the last one, number 999, is
    // OFF. The expected final state and frame rest on that.
    constexpr int kCommands = 1000;
    for (int i = 0; i < kCommands; ++i)
        watch.publish("korvane/alarm/default/set", i % 2 == 0 ? "ON" : "OFF");
    // The broker has taken the whole flood from here on; how far the bridge has come is not known
    // yet.
    ASSERT_TRUE(watch.allAcknowledged());
    ASSERT_TRUE(watch.lastIs("korvane/alarm/default/state", "OFF", 20s));

    // Each run wrote one frame; the last frame is the last command's.
    const QByteArray line = main.line.readUntilQuiet(800ms);
    ASSERT_FALSE(line.isEmpty());
    // Only whole frames may be on the line. Asserted, since the number of runs below is taken from
    // the length: 27 bytes are three runs.
    ASSERT_EQ(line.size() % 9, 0);
    EXPECT_EQ(line.right(9).toHex(), frames::lowerHex(frames::kAllOff));
    const qsizetype runs = line.size() / 9;
    // One running and one waiting at most: the commands that came during a
    // run left one run behind them, not one each.
    EXPECT_LE(runs, 6) << bridge->log().toStdString();
    const QString log = bridge->log();
    // The log must tell of as many runs as there were frames, which ties the count of commands
    // below to what really happened on the line.
    EXPECT_EQ(log.count(QStringLiteral(" runs ")), runs);
    // Every command was either run or replaced by a newer one.
    qsizetype accounted = 0;
    for (const QString &entry : log.split(QLatin1Char('\n'))) {
        if (!entry.contains(QStringLiteral(" runs ")))
            continue;
        // A run that replaced earlier commands says "the last of N". The 12 is the length of "the
        // last of ", so what follows up to the next blank is N: "the last of 37" adds 37. A line
        // without these words stands for a single command and adds 1.
        const qsizetype of = entry.indexOf(QStringLiteral("the last of "));
        accounted += of < 0 ? 1 : entry.mid(of + 12).section(QLatin1Char(' '), 0, 0).toInt();
    }
    // The sum must give all the commands sent, so none was dropped without being accounted for.
    EXPECT_EQ(accounted, kCommands) << log.toStdString();
    EXPECT_TRUE(retainedBecomes(broker->port(), "korvane/alarm/default/state", "OFF"));
}

TEST_F(MqttBridge, DiscoveryShowsEachAlarmAsASirenWithItsState)
{
    ExtraAlarm north(fleet(), "north");
    // Subscribed before the start, so the configurations are seen as they come.
    Watch watch(broker->port(), "homeassistant/#");
    ASSERT_NO_FATAL_FAILURE(startServing());
    // The helper waits only for the default alarm, so north's configuration may still be on its
    // way.
    ASSERT_TRUE(eventually([&] { return !watch.messages("homeassistant/siren/korvane_north/config").empty(); }));
    // Read again as a new subscriber would get it: a client that starts after the bridge depends
    // on the kept copy.
    const auto configs = retained(broker->port(), "homeassistant/siren/korvane_north/config");
    ASSERT_TRUE(configs.has_value());
    QJsonParseError parseError{};
    const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(*configs), &parseError).object();
    // Broken JSON would give an empty object, and each check below would then fail for a reason of
    // its own; this names the real one.
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << *configs;
    EXPECT_FALSE(config.value(QStringLiteral("name")).toString().isEmpty());
    EXPECT_EQ(config.value(QStringLiteral("unique_id")).toString(), QStringLiteral("korvane_north"));
    // The topics in the configuration must be those the bridge really serves, since the client
    // uses them without knowing the scheme. The command at the end of the test goes through this
    // one.
    EXPECT_EQ(config.value(QStringLiteral("command_topic")).toString(), QStringLiteral("korvane/alarm/north/set"));
    EXPECT_EQ(config.value(QStringLiteral("state_topic")).toString(), QStringLiteral("korvane/alarm/north/state"));
    EXPECT_EQ(config.value(QStringLiteral("payload_on")).toString(), QStringLiteral("ON"));
    EXPECT_EQ(config.value(QStringLiteral("payload_off")).toString(), QStringLiteral("OFF"));
    const QJsonArray availability = config.value(QStringLiteral("availability")).toArray();
    ASSERT_EQ(availability.size(), 1);
    const QJsonObject topic = availability.first().toObject();
    EXPECT_EQ(topic.value(QStringLiteral("topic")).toString(), QStringLiteral("korvane/alarm/north/availability"));
    EXPECT_EQ(topic.value(QStringLiteral("payload_available")).toString(), QStringLiteral("online"));
    EXPECT_EQ(topic.value(QStringLiteral("payload_not_available")).toString(), QStringLiteral("offline"));
    const QJsonObject device = config.value(QStringLiteral("device")).toObject();
    EXPECT_EQ(device.value(QStringLiteral("identifiers")).toArray(), QJsonArray{QStringLiteral("korvane_north")});
    EXPECT_EQ(device.value(QStringLiteral("manufacturer")).toString(), QStringLiteral("Korvane"));
    EXPECT_FALSE(device.value(QStringLiteral("model")).toString().isEmpty());
    EXPECT_EQ(device.value(QStringLiteral("sw_version")).toString(), QStringLiteral(ALARM_PROJECT_VERSION));
    // The default alarm has its own.
    EXPECT_TRUE(retained(broker->port(), "homeassistant/siren/korvane_default/config").has_value());

    // What the siren's command topic takes runs the alarm.
    command("north", "ON");
    EXPECT_EQ(north.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound1));
}

TEST_F(MqttBridge, DiscoveryOffPublishesNoConfiguration)
{
    // Connected before the bridge starts, so a configuration sent at any time up to the alarm's
    // "online" would have been kept here.
    Watch watch(broker->port(), "#");
    ASSERT_NO_FATAL_FAILURE(startServing("discovery = off\n"));
    // The configuration would come before the alarm's online.
    for (const Message &m : watch.messages("homeassistant/siren/korvane_default/config"))
        ADD_FAILURE() << m.payload;
    // The live messages show that none was sent to this client; this shows that the broker keeps
    // none for others either.
    EXPECT_FALSE(retained(broker->port(), "homeassistant/siren/korvane_default/config").has_value());
}

TEST_F(MqttBridge, TheProgramsGetNoArgumentAndNoneOfTheBridgesEnvironment)
{
    // An alarm whose programs tell what they were given.
    ExtraAlarm spy(fleet(), "spy");
    const QByteArray folder = spy.folder.path();
    // A shell script in place of the program. It writes the number of its arguments, then its
    // whole environment, to the file "told" in the alarm's folder.
    const QByteArray teller = "#!/bin/sh\n{ echo \"args=$#\"; env; } > " + folder + "/told\n";
    // The copied program makes way first, so the script can be put there under the same name.
    QFile::remove(QFile::decodeName(folder + "/brimvale"));
    ASSERT_TRUE(spy.folder.writeNew("brimvale", teller, 0755));

    // The password comes as the unit's credential; the config names no file.
    QTemporaryDir credentials;
    writeFile(credentials.filePath(QStringLiteral("password")), QByteArray::fromStdString(kBridgePassword),
              QFile::ReadOwner);
    // Without a password_file line. The login can then succeed only with the file "password" found
    // in the folder named by CREDENTIALS_DIRECTORY.
    const QByteArray config = QStringLiteral("broker = mqtt://127.0.0.1:%1\nuser = bridge\nfleet = %2\n")
                                  .arg(broker->port())
                                  .arg(fleet())
                                  .toUtf8();
    Watch watch(broker->port(), "korvane/alarm/spy/availability");
    // Built here and not by startBridge(), which passes no environment. The second variable is a
    // mark that must not reach the programs.
    bridge = std::make_unique<Bridge>(
        config, std::map<std::string, std::string>{{"CREDENTIALS_DIRECTORY", credentials.path().toStdString()},
                                                   {"KORVANE_SECRET_OF_THE_UNIT", "do-not-pass"}});
    ASSERT_TRUE(watch.lastIs("korvane/alarm/spy/availability", "online")) << bridge->log().toStdString();
    command("spy", "ON");
    // Waits for a variable from the environment and not just for the file, which exists as soon as
    // the script opens it and may still be empty.
    ASSERT_TRUE(eventually([&] { return readAll(QFile::decodeName(folder + "/told")).contains("PATH="); }))
        << bridge->log().toStdString();
    const QByteArray told = readAll(QFile::decodeName(folder + "/told"));
    EXPECT_TRUE(told.startsWith("args=0\n")) << told.toStdString();
    EXPECT_FALSE(told.contains("CREDENTIALS_DIRECTORY")) << told.toStdString();
    EXPECT_FALSE(told.contains("KORVANE_SECRET")) << told.toStdString();
    EXPECT_FALSE(told.contains(QByteArray::fromStdString(kBridgePassword))) << told.toStdString();
    // Nothing of the secret on the bridge's command line either.
    const QByteArray cmdline = readAll(QStringLiteral("/proc/%1/cmdline").arg(bridge->pid()));
    // A process that is gone has no such file, and an empty text contains no password either. This
    // check keeps the next one from passing for nothing.
    EXPECT_FALSE(cmdline.isEmpty());
    EXPECT_FALSE(cmdline.contains(QByteArray::fromStdString(kBridgePassword)));
}

TEST_F(MqttBridge, AWrongPasswordIsRefusedByTheBrokerAndRunsNothing)
{
    // Overwrites the file that SetUp wrote; the bridge reads it when it is started on the next
    // line.
    writeFile(passwordFile(), "not-the-password\n");
    // Not startServing(), which waits for an "online" that must not come here.
    startBridge();
    ASSERT_TRUE(eventually([&] { return bridge->log().contains(QStringLiteral("refused")); }))
        << bridge->log().toStdString();
    // Nothing is kept for the topic: the refused connection left not even an "offline".
    EXPECT_EQ(retained(broker->port(), "korvane/alarm/default/availability"), std::nullopt);
}

// What a run of `program` in `folder` leaves in the log, as rsyslog writes it
// to its file (`rfc3339`: the high-precision format; else the traditional one).
QByteArray syslogFileLine(const QString &program, bool rfc3339 = false)
{
    // A socket of its own, so the run does not also reach a bridge under test. The program does
    // its work as usual, so its frame lands on the line and the caller has to read it off.
    LogSocket log;
    const RunResult r = runProgram(program, withEnv(log.env()));
    if (r.exitCode != 0)
        throw std::runtime_error(program.toStdString() + ": " + r.errText().toStdString());
    const std::optional<LogMessage> message = log.next();
    if (!message)
        throw std::runtime_error("no log line");
    // A fixed time in the two styles a syslog file may have. The rest of the line is the same in
    // both: host, program with its pid in brackets, a colon and the text.
    const QByteArray time = rfc3339 ? "2026-12-31T00:23:50.123456+00:00" : "Dec 31 00:23:50";
    return time + " testhost " + message->ident.toUtf8() + "[" + QByteArray::number(message->pid) +
           "]: " + message->text.toUtf8() + "\n";
}

void append(const QString &path, const QByteArray &bytes)
{
    // Opening for appending makes the file if it is not there, which the rotation test uses to
    // begin a new log under the old name. A short write throws, so a test does not go on with half
    // a line.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot append to " + path.toStdString());
}

// Sends `text` to the socket at `path` as a program's log line.
void sendLogLine(const QString &path, const QByteArray &text)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The copy includes the closing NUL, so the path with it must fit into sun_path, 108 bytes on
    // Linux.
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()) + 1);
    // The number in angle brackets is syslog's priority: 1 for user programs times 8, plus 5 for a
    // notice, makes 13. The time and the pid are made up.
    const QByteArray message = "<13>Dec 31 00:23:50 brimvale[4242]: " + text;
    // Sent by the test process itself, so the kernel reports the test's own uid as the sender,
    // whatever name the text gives.
    const ssize_t sent = ::sendto(fd, message.constData(), static_cast<std::size_t>(message.size()), 0,
                                  reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::close(fd);
    if (sent != message.size())
        throw std::runtime_error("cannot send to " + path.toStdString());
}

TEST_F(MqttBridge, ALineIsBelievedOnlyFromTheUserItNames)
{
    ASSERT_NO_FATAL_FAILURE(startServing());
    Watch watch(broker->port(), "korvane/alarm/default/state");
    // A real line of Brimvale's, as this user (the test's) sent it.
    LogSocket log;
    // Logs to a separate socket, so the bridge does not see this run. Its line can then be sent by
    // hand, changed first and true afterwards.
    ASSERT_EQ(runProgram(main.program(QStringLiteral("brimvale")), withEnv(log.env())).exitCode, 0);
    const QByteArray line = log.next()->text.toUtf8();
    // Takes Brimvale's frame off the line; only the log matters here.
    main.line.readAtLeast(9);
    const passwd *account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const QByteArray user = "by " + QByteArray(account->pw_name) + " (uid " + QByteArray::number(::getuid()) + ")";
    // Makes sure that the replacement below finds its text. Otherwise the forged line would be the
    // true one and the test would prove nothing.
    ASSERT_TRUE(line.contains(user)) << line.toStdString();

    // The same line naming another user: anyone may write it (logger -t brimvale).
    QByteArray forged = line;
    // The uid is the test's own plus one, so it cannot be that of the real sender.
    forged.replace(user, "by korvane-op1 (uid " + QByteArray::number(::getuid() + 1) + ")");
    sendLogLine(bridge->socket(), forged);
    // The true one.
    sendLogLine(bridge->socket(), line);
    // And a stop after them: what came of the lines before it has come.
    ASSERT_EQ(runProgram(main.program(QStringLiteral("quorrath")), withEnv(bridge->logEnv())).exitCode, 0);
    ASSERT_TRUE(watch.lastIs("korvane/alarm/default/state", "OFF")) << bridge->log().toStdString();
    // The whole sequence is compared and not just the last state: exactly one ON, from the true
    // line, and the OFF of the real run after it. Had the true line been refused as well, ON would
    // be missing.
    std::vector<std::string> states;
    for (const Message &m : watch.messages("korvane/alarm/default/state"))
        states.push_back(m.payload);
    EXPECT_EQ(states, (std::vector<std::string>{"ON", "OFF"}));
}

// What a run of `program` sends to the log, as journald would keep it: the
// export format's fields, the sender's uid as journald notes it.
QByteArray journalEntry(const QString &program, std::optional<unsigned> sender = std::nullopt)
{
    // Catches the line of a real run, so the text is what the program writes today and not a copy
    // kept in the test. The frame stays on the line for the caller to read.
    LogSocket log;
    const RunResult r = runProgram(program, withEnv(log.env()));
    if (r.exitCode != 0)
        throw std::runtime_error(program.toStdString() + ": " + r.errText().toStdString());
    const std::optional<LogMessage> message = log.next();
    if (!message)
        throw std::runtime_error("no log line");
    // The journal counts time in microseconds since 1970.
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // One FIELD=value a line, and an empty line ends the entry, so entries can be joined by adding
    // the texts. This form allows no newline within a value. Giving a sender puts another uid on
    // the entry than the message names.
    return "__REALTIME_TIMESTAMP=" + QByteArray::number(static_cast<qint64>(now)) +
           "\n_UID=" + QByteArray::number(sender.value_or(::getuid())) +
           "\nSYSLOG_IDENTIFIER=" + message->ident.toUtf8() + "\nMESSAGE=" + message->text.toUtf8() + "\n\n";
}

// Writes `entries` (export format) into the journal file DIR/test.journal, as
// systemd-journal-remote keeps a far machine's journal.
void addToJournal(const QString &dir, const QByteArray &entries)
{
    // Holds the input file just for the import and is removed when the function returns.
    QTemporaryDir scratch;
    const QString input = scratch.filePath(QStringLiteral("entries.export"));
    writeFile(input, entries);
    // The name after -o is the same for each call with one folder, so a later call adds to the
    // journal the bridge is already following.
    const RunResult r =
        runProgram(QStringLiteral("/lib/systemd/systemd-journal-remote"),
                   withArguments({QStringLiteral("-o"), dir + QStringLiteral("/test.journal"), input}, 30s));
    if (r.exitCode != 0)
        throw std::runtime_error("systemd-journal-remote: " + r.errText().toStdString());
}

TEST_F(MqttBridge, TheJournalIsReadBackAndFollowedAndBelievedFromTheSenderOnly)
{
    if (!QFile::exists(QStringLiteral("/lib/systemd/systemd-journal-remote")))
        GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/packages.txt)";
    QTemporaryDir journal;
    // Before the bridge: a start, then a stop that another user sent in the
    // name of this one.
    addToJournal(journal.path(), journalEntry(main.program(QStringLiteral("brimvale"))) +
                                     journalEntry(main.program(QStringLiteral("quorrath")), ::getuid() + 1));
    // Two runs have written a frame each, so twice nine bytes are taken off the line.
    main.line.readAtLeast(18);

    Watch watch(broker->port(), "korvane/alarm/default/#");
    // Built directly, because the fixture's helper has no way to name another log source.
    bridge = std::make_unique<Bridge>(bridgeConfig(broker->port(), fleet(), passwordFile()),
                                      std::map<std::string, std::string>{},
                                      QStringList{QStringLiteral("--journal-directory"), journal.path()});
    ASSERT_TRUE(watch.lastIs("korvane/alarm/default/availability", "online")) << bridge->log().toStdString();
    ASSERT_FALSE(watch.messages("korvane/alarm/default/state").empty()) << bridge->log().toStdString();
    // The newest entry says stop, but its _UID is not the uid in its text. It must be passed over,
    // which leaves the start before it as the last word.
    EXPECT_EQ(watch.messages("korvane/alarm/default/state").back().payload, "ON");

    // Entries that come while the bridge runs.
    addToJournal(journal.path(), journalEntry(main.program(QStringLiteral("quorrath"))));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/default/state", "OFF")) << bridge->log().toStdString();
}

TEST_F(MqttBridge, ALogFileIsReadFromWhereItEndsAndFollowedAcrossRotation)
{
    QTemporaryDir logs;
    const QString syslog = logs.filePath(QStringLiteral("syslog"));
    // Before the bridge: an older day's lines, the last of them Brimvale's.
    append(syslog, "Dec 30 10:00:00 testhost kernel: unrelated\n" +
                       syslogFileLine(main.program(QStringLiteral("quorrath"))) +
                       syslogFileLine(main.program(QStringLiteral("brimvale")), true));
    // Both programs ran to make the lines above, which left two frames of nine bytes.
    main.line.readAtLeast(18);

    Watch watch(broker->port(), "korvane/alarm/default/#");
    bridge =
        std::make_unique<Bridge>(bridgeConfig(broker->port(), fleet(), passwordFile()),
                                 std::map<std::string, std::string>{}, QStringList{QStringLiteral("--log"), syslog});
    // The state the file's last frame left, from the start.
    ASSERT_TRUE(watch.lastIs("korvane/alarm/default/availability", "online")) << bridge->log().toStdString();
    // Had the bridge begun at the end of the file, there would be no state here; had it stopped at
    // the first program line, it would be OFF.
    EXPECT_EQ(watch.messages("korvane/alarm/default/state").back().payload, "ON");

    // A line added to the open file, the plain case of following, before the rotation below.
    append(syslog, syslogFileLine(main.program(QStringLiteral("quorrath"))));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/default/state", "OFF")) << bridge->log().toStdString();

    // logrotate: the file renamed, a new one made in its place.
    ASSERT_TRUE(QFile::rename(syslog, syslog + QStringLiteral(".1")));
    // Makes the new file under the old name. The bridge has to notice that the path now leads to
    // another file than the one it holds open.
    append(syslog, syslogFileLine(main.program(QStringLiteral("brimvale"))));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/default/state", "ON")) << bridge->log().toStdString();
    // Emptied in place (copytruncate), then written on.
    QFile::resize(syslog, 0);
    // After the emptying the file is shorter than the place reached before. A reader that stayed
    // at its old offset would miss this line.
    append(syslog, syslogFileLine(main.program(QStringLiteral("quorrath")), true));
    EXPECT_TRUE(watch.lastIs("korvane/alarm/default/state", "OFF")) << bridge->log().toStdString();
}

// --- the shipped examples ----------------------------------------------------

const QString kPackaging = QStringLiteral(ALARM_SOURCE_DIR "/packaging");

// An example's text with each `from` replaced by its `to`; each must be there,
// so a changed example fails here instead of testing something else.
QByteArray adapted(const QString &example, const std::vector<std::pair<QByteArray, QByteArray>> &changes)
{
    // The names are relative to the packaging folder, so the tests work on the files that are
    // shipped and not on copies of them.
    return alarmtest::adaptedText(kPackaging + QLatin1Char('/') + example, changes);
}

// The value of `key` in the unit (the first line "key=...").
QString unitValue(const QString &key)
{
    // The "=" belongs to what is looked for, so "ExecStart" does not match a line
    // "ExecStartPre=...". A key that is not there gives an empty text, as the check of Environment
    // further down expects.
    for (const QString &line : QString::fromUtf8(readAll(kPackaging + QStringLiteral("/korvane-alarm-mqtt.service")))
                                   .split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

// The broker as the guide sets it up (mosquitto-korvane.conf and .acl: TLS,
// no anonymous client), the bridge as mqtt.conf sets it up, Home Assistant as
// the ACL's user homeassistant; only paths, the port and the host changed.
TEST(MqttExamples, TheShippedBrokerAndBridgeServeTheAlarmOverTls)
{
    if (!QFile::exists(kMosquitto) || !QFile::exists(QStringLiteral("/usr/bin/openssl")))
        GTEST_SKIP() << "mosquitto or openssl is not installed (scripts/packages.txt)";
    // These tests do without the fixture, so they initialise the library themselves.
    mosquitto_lib_init();
    QTemporaryDir tls;
    ::chmod(QFile::encodeName(tls.path()).constData(), 0755);
    const QString crt = tls.filePath(QStringLiteral("server.crt"));
    const QString key = tls.filePath(QStringLiteral("server.key"));
    const RunResult made =
        runProgram(QStringLiteral("/usr/bin/openssl"),
                   withArguments({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                  QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                                  QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                  QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                                  QStringLiteral("-keyout"), key, QStringLiteral("-out"), crt},
                                 30s));
    ASSERT_EQ(made.exitCode, 0) << made.errText().toStdString();

    const std::string haPassword = "ha-secret-31c0";
    // The replacements put the marks @PORT@, @PASSWD@ and @ACL@ into the example, and the Broker
    // then fills them in. The users must be named as in the shipped ACL, or its rules would not
    // apply to them.
    Broker broker({{"korvane-bridge", kBridgePassword}, {"homeassistant", haPassword}},
                  readAll(kPackaging + QStringLiteral("/mosquitto-korvane.acl.example")),
                  adapted(QStringLiteral("mosquitto-korvane.conf.example"),
                          {{"listener 8883\n", "listener @PORT@ 127.0.0.1\n"},
                           {"/etc/mosquitto/certs/server.crt", QFile::encodeName(crt)},
                           {"/etc/mosquitto/certs/server.key", QFile::encodeName(key)},
                           {"/etc/mosquitto/korvane.passwd", "@PASSWD@"},
                           {"/etc/mosquitto/korvane.acl", "@ACL@"}}));
    const std::string ca = crt.toStdString();
    const auto port = QByteArray::number(broker.port());

    WiredFolder main{WiredFolder::Layout{.programs = {QStringLiteral("brimvale"), QStringLiteral("quorrath")}}};
    QTemporaryDir secrets;
    const QString password = secrets.filePath(QStringLiteral("mqtt.password"));
    writeFile(password, QByteArray::fromStdString(kBridgePassword) + "\n", QFile::ReadOwner | QFile::WriteOwner);
    // Stands for Home Assistant, with its account and over TLS. Connected before the bridge, so
    // the configuration and the first availability are seen.
    Watch ha(broker.port(), "#", "homeassistant", haPassword, ca);
    // Declared after the broker and the folder, so it is destroyed before them and ends while both
    // are still there.
    Bridge bridge(adapted(QStringLiteral("mqtt.conf.example"),
                          {{"mqtts://mqtt.example.lan:8883", "mqtts://127.0.0.1:" + port},
                           {"/etc/korvane-alarm/mqtt.password", QFile::encodeName(password)},
                           {"/etc/korvane-alarm/mqtt-ca.crt", QFile::encodeName(crt)},
                           {"fleet = /opt/korvane-alarm", "fleet = " + QFile::encodeName(main.folder.path())}}));
    ASSERT_TRUE(ha.lastIs("korvane/alarm/default/availability", "online")) << bridge.log().toStdString();
    // Checked without waiting, because the configuration comes before the availability that has
    // just been seen.
    EXPECT_FALSE(ha.messages("homeassistant/siren/korvane_default/config").empty());

    ha.publish("korvane/alarm/default/set", "ON");
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound1));
    ASSERT_TRUE(ha.lastIs("korvane/alarm/default/state", "ON"));

    // Only the bridge publishes an alarm's state and its configuration.
    ha.publish("korvane/alarm/default/state", "OFF", true);
    ha.publish("korvane/alarm/default/availability", "offline", true);
    ha.publish("homeassistant/siren/korvane_default/config", "{}", true);
    // A publish that the ACL forbids is still acknowledged in MQTT 3.1.1, so this tells only that
    // the broker has dealt with all three. Whether they were refused shows in the kept values
    // below.
    ASSERT_TRUE(ha.allAcknowledged());
    // Still ON: had the client been allowed to publish, its retained OFF would have replaced the
    // bridge's value.
    EXPECT_EQ(retained(broker.port(), "korvane/alarm/default/state", "homeassistant", haPassword, ca), "ON");
    EXPECT_EQ(retained(broker.port(), "korvane/alarm/default/availability", "homeassistant", haPassword, ca), "online");
    const auto config =
        retained(broker.port(), "homeassistant/siren/korvane_default/config", "homeassistant", haPassword, ca);
    ASSERT_TRUE(config.has_value());
    EXPECT_NE(config->find("\"unique_id\":\"korvane_default\""), std::string::npos) << *config;

    // No client without a password, and none without TLS.
    RunOptions anonymous =
        withArguments({QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                       QString::fromLatin1(port), QStringLiteral("--cafile"), crt, QStringLiteral("-t"),
                       QStringLiteral("korvane/alarm/default/set"), QStringLiteral("-m"), QStringLiteral("ON")});
    // No user and no password are given, but the right authority is, so the connection gets
    // through TLS and is refused at the login.
    const RunResult refused = runProgram(QStringLiteral("/usr/bin/mosquitto_pub"), anonymous);
    EXPECT_NE(refused.exitCode, 0);
    // The wording tells a refused login from any other failure, such as a broker that is not
    // reached or a certificate that is not accepted.
    EXPECT_TRUE(refused.errText().contains(QStringLiteral("not authorised"), Qt::CaseInsensitive))
        << refused.errText().toStdString();
    EXPECT_EQ(main.line.readUntilQuiet(), QByteArray());
}

// openssl with `arguments`; the test stops when it fails.
void openssl(const QStringList &arguments)
{
    const RunResult r = runProgram(QStringLiteral("/usr/bin/openssl"), withArguments(arguments, 30s));
    if (r.exitCode != 0)
        throw std::runtime_error("openssl: " + r.errText().toStdString());
}

// A certificate for `name` signed by the authority ca.crt/ca.key in `dir`.
void signedCertificate(const QString &dir, const QString &base, const QString &name, const QByteArray &extension)
{
    // The common beginning of the five files made here: .key, .csr, .ext, .crt and the name used
    // in both openssl calls. The authority's files must already be in the folder.
    const QString path = dir + QLatin1Char('/') + base;
    openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
             QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-keyout"),
             path + QStringLiteral(".key"), QStringLiteral("-out"), path + QStringLiteral(".csr")});
    // The extensions go into a file of their own, because openssl x509 -req does not carry over
    // those of a request unless told to.
    writeFile(path + QStringLiteral(".ext"), extension);
    // Signs the request with the authority's key. The -CAcreateserial option makes the file of
    // serial numbers when the first certificate is signed; the later ones use it on.
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path + QStringLiteral(".csr"),
             QStringLiteral("-CA"), dir + QStringLiteral("/ca.crt"), QStringLiteral("-CAkey"),
             dir + QStringLiteral("/ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-extfile"), path + QStringLiteral(".ext"), QStringLiteral("-out"),
             path + QStringLiteral(".crt")});
}

// The shipped examples' client certificates: the broker takes the
// certificate's name as the user (its commented lines in), the bridge logs in
// by cert and key, the key handed over as the unit's credential.
TEST(MqttExamples, TheBridgeLogsInByAClientCertificateWithItsKeyAsACredential)
{
    if (!QFile::exists(kMosquitto) || !QFile::exists(QStringLiteral("/usr/bin/openssl")))
        GTEST_SKIP() << "mosquitto or openssl is not installed (scripts/packages.txt)";
    mosquitto_lib_init();
    QTemporaryDir tls;
    ::chmod(QFile::encodeName(tls.path()).constData(), 0755);
    const auto file = [&](const char *name) { return tls.filePath(QString::fromLatin1(name)); };
    // The authority comes first, since the three certificates below are signed with its key.
    // Server and clients are checked against this one certificate.
    openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=korvane test authority"), QStringLiteral("-keyout"), file("ca.key"),
             QStringLiteral("-out"), file("ca.crt")});
    // The server needs its address in subjectAltName, as the clients compare it with the host they
    // connect to.
    signedCertificate(tls.path(), QStringLiteral("server"), QStringLiteral("127.0.0.1"),
                      "subjectAltName=IP:127.0.0.1\n");
    // The common name becomes the MQTT user, so it must be the bridge's name in the shipped ACL;
    // the same holds for homeassistant below. The usage marks it as a client's certificate.
    signedCertificate(tls.path(), QStringLiteral("bridge"), QStringLiteral("korvane-bridge"),
                      "extendedKeyUsage=clientAuth\n");
    signedCertificate(tls.path(), QStringLiteral("ha"), QStringLiteral("homeassistant"),
                      "extendedKeyUsage=clientAuth\n");

    // The password file has to exist because the configuration names it, so one user is put into
    // it. The password is used by no one here: the broker takes the user from the certificate.
    Broker broker(
        {{"korvane-bridge", "unused-pw-1"}}, readAll(kPackaging + QStringLiteral("/mosquitto-korvane.acl.example")),
        adapted(QStringLiteral("mosquitto-korvane.conf.example"),
                {{"listener 8883\n", "listener @PORT@ 127.0.0.1\n"},
                 {"/etc/mosquitto/certs/server.crt", QFile::encodeName(file("server.crt"))},
                 {"/etc/mosquitto/certs/server.key", QFile::encodeName(file("server.key"))},
                 {"#cafile /etc/mosquitto/certs/clients-ca.crt", "cafile " + QFile::encodeName(file("ca.crt"))},
                 {"#require_certificate true", "require_certificate true"},
                 {"#use_identity_as_username true", "use_identity_as_username true"},
                 {"/etc/mosquitto/korvane.passwd", "@PASSWD@"},
                 {"/etc/mosquitto/korvane.acl", "@ACL@"}}));
    const std::string ca = file("ca.crt").toStdString();

    WiredFolder main{WiredFolder::Layout{.programs = {QStringLiteral("brimvale"), QStringLiteral("quorrath")}}};
    QTemporaryDir credentials;
    // The key is put into the credentials folder under the name "key", and the configuration below
    // names the certificate alone. The bridge has to find the key by the environment variable.
    ASSERT_TRUE(QFile::copy(file("bridge.key"), credentials.filePath(QStringLiteral("key"))));
    // User and password are empty, so the client sends neither and is known by its certificate
    // only.
    Watch ha(broker.port(), "#", {}, {}, ca, file("ha.crt").toStdString(), file("ha.key").toStdString());
    // The user and password_file lines are taken out whole, so nothing but the certificate is left
    // to log in with.
    Bridge bridge(
        adapted(QStringLiteral("mqtt.conf.example"),
                {{"mqtts://mqtt.example.lan:8883", "mqtts://127.0.0.1:" + QByteArray::number(broker.port())},
                 {"user = korvane-bridge\n", ""},
                 {"password_file = /etc/korvane-alarm/mqtt.password\n", ""},
                 {"/etc/korvane-alarm/mqtt-ca.crt", QFile::encodeName(file("ca.crt"))},
                 {"#cert = /etc/korvane-alarm/mqtt-client.crt", "cert = " + QFile::encodeName(file("bridge.crt"))},
                 {"fleet = /opt/korvane-alarm", "fleet = " + QFile::encodeName(main.folder.path())}}),
        {{"CREDENTIALS_DIRECTORY", credentials.path().toStdString()}});
    ASSERT_TRUE(ha.lastIs("korvane/alarm/default/availability", "online")) << bridge.log().toStdString();
    ha.publish("korvane/alarm/default/set", "ON");
    EXPECT_EQ(main.line.readAtLeast(9).toHex(), frames::lowerHex(frames::kLightSound1));
    EXPECT_TRUE(ha.lastIs("korvane/alarm/default/state", "ON")) << bridge.log().toStdString();
}

TEST(MqttExamples, TheUnitIsAcceptedBySystemdAndSealed)
{
    if (!QFileInfo(alarmtest::kSystemdAnalyze).isExecutable())
        GTEST_SKIP() << "systemd-analyze is not installed (Debian: systemd)";
    QTemporaryDir dir;
    // The copy keeps the unit's real name, since systemd tells the type of a unit by its ending.
    const QString unit = QDir(dir.path()).filePath(QStringLiteral("korvane-alarm-mqtt.service"));
    // The program must be there for systemd to accept the unit: the build's.
    writeFile(unit,
              adapted(QStringLiteral("korvane-alarm-mqtt.service"),
                      {{"ExecStart=/opt/korvane-alarm/alarm-mqtt ", "ExecStart=" + QFile::encodeName(kBridge) + " "}}));
    const alarmtest::UnitCheck check = alarmtest::checkUnit(unit);
    EXPECT_EQ(check.verify.exitCode, 0) << check.verify.errText().toStdString();
    // systemd-analyze can succeed and still print warnings, for instance about a setting it does
    // not know, so the text must be empty too.
    EXPECT_EQ(check.verify.errText().trimmed().toStdString(), "");
    ASSERT_TRUE(check.exposure) << check.security.out.toStdString() << check.security.errText().toStdString();
    // 0 is sealed, 10 wide open; the broker may be on another machine, so the
    // addresses stay open.
    EXPECT_LE(*check.exposure, 2.0) << check.security.out.toStdString();

    // From here on the shipped unit is read, not the adapted copy, so the installed paths are
    // checked as they are.
    EXPECT_EQ(unitValue(QStringLiteral("ExecStart")),
              QStringLiteral("/opt/korvane-alarm/alarm-mqtt --config /etc/korvane-alarm/mqtt.conf"));
    EXPECT_EQ(unitValue(QStringLiteral("DynamicUser")), QStringLiteral("yes"));
    // Split at the blanks, so each group is compared as a whole name and the order in the unit
    // does not matter. One lets the programs reach the serial port, the other lets the bridge read
    // the journal.
    const QStringList groups = unitValue(QStringLiteral("SupplementaryGroups")).split(QLatin1Char(' '));
    EXPECT_TRUE(groups.contains(QStringLiteral("dialout")) && groups.contains(QStringLiteral("systemd-journal")));
    // The password reaches the bridge as a credential, named by the example.
    const QString credential = unitValue(QStringLiteral("LoadCredential"));
    // The value is ID:PATH, and the ID is the file name the bridge looks for in the credentials
    // folder.
    EXPECT_TRUE(credential.startsWith(QStringLiteral("password:")));
    // Everything after the first colon is the path: "password:/etc/korvane-alarm/mqtt.password"
    // gives the file that the example's password_file names, so unit and example cannot drift
    // apart.
    EXPECT_TRUE(readAll(kPackaging + QStringLiteral("/mqtt.conf.example"))
                    .contains("password_file = " + credential.section(QLatin1Char(':'), 1).toUtf8()));
    EXPECT_TRUE(unitValue(QStringLiteral("Environment")).isEmpty());
    // The package installs this very file.
    EXPECT_EQ(QFileInfo(QStringLiteral(ALARM_SOURCE_DIR "/debian/korvane-alarm.korvane-alarm-mqtt.service"))
                  .canonicalFilePath(),
              QFileInfo(kPackaging + QStringLiteral("/korvane-alarm-mqtt.service")).canonicalFilePath());
}

// The guides' section gives the examples' names and places and the commands
// that the tests above run.
TEST(MqttExamples, BothGuidesGiveTheBrokerTheBridgeAndTheTry)
{
    for (const char *name : {"GUIDE.en.txt", "GUIDE.zh_CN.txt"}) {
        const QString guide = QString::fromUtf8(readAll(kPackaging + QLatin1Char('/') + QString::fromLatin1(name)));
        // The same texts are looked for in both languages, since commands, paths and topics are
        // not translated. The password's path is taken from the unit, so moving it there without
        // changing the guides fails here.
        for (const QString &part :
             {QStringLiteral("apt install mosquitto"), QStringLiteral("mosquitto_passwd"),
              QStringLiteral("/usr/share/doc/korvane-alarm/examples/mqtt.conf"),
              QStringLiteral("/usr/share/doc/korvane-alarm/examples/mosquitto-korvane.conf"),
              QStringLiteral("/usr/share/doc/korvane-alarm/examples/mosquitto-korvane.acl"),
              QStringLiteral("/etc/korvane-alarm/mqtt.conf"),
              unitValue(QStringLiteral("LoadCredential")).section(QLatin1Char(':'), 1),
              QStringLiteral("systemctl enable --now korvane-alarm-mqtt"),
              QStringLiteral("-t korvane/alarm/default/set -m ON"), QStringLiteral("homeassistant/siren/korvane_"),
              QStringLiteral("korvane/alarm/default/state")})
            EXPECT_TRUE(guide.contains(part)) << name << ": " << part.toStdString();
    }
}

// --- the program -------------------------------------------------------------

TEST(MqttBridgeProgram, IsPlainCxxAndAnswersItsCommandLine)
{
    // No Qt: the bridge runs as a service on machines without a desktop.
    const RunResult ldd = runProgram(QStringLiteral("/usr/bin/ldd"), withArguments({kBridge}));
    ASSERT_EQ(ldd.exitCode, 0) << ldd.errText().toStdString();
    // ldd also lists what the libraries themselves need, so Qt brought in by another library would
    // be found as well.
    EXPECT_FALSE(ldd.out.contains("libQt")) << ldd.out.toStdString();
    EXPECT_TRUE(ldd.out.contains("libmosquitto")) << ldd.out.toStdString();

    const RunResult version = runProgram(kBridge, withArguments({QStringLiteral("--version")}));
    EXPECT_EQ(version.exitCode, 0);
    // Compared as a whole, so an extra line or a version that differs from the project's fails.
    EXPECT_EQ(version.out, QByteArray("alarm-mqtt (Korvane) " ALARM_PROJECT_VERSION "\n"));
    const RunResult help = runProgram(kBridge, withArguments({QStringLiteral("--help")}));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--config FILE")) << help.out.toStdString();

    struct Wrong
    {
        const char *name;
        QStringList arguments;
    };
    // A command line that cannot be used ends with status 1 and nothing on standard output, while
    // a faulty configuration file has status 2 in the tests below. Help with a further argument
    // counts as wrong too.
    for (const Wrong &wrong :
         {Wrong{"none", {}}, Wrong{"no_config", {QStringLiteral("--journal")}},
          Wrong{"config_without_file", {QStringLiteral("--config")}},
          Wrong{"unknown", {QStringLiteral("--config"), QStringLiteral("/x"), QStringLiteral("-v")}},
          Wrong{"help_with_more", {QStringLiteral("--help"), QStringLiteral("--journal")}}}) {
        // If one of these were accepted, the bridge would go on running. The short timeout then
        // ends it, and "exited" is what fails.
        const RunResult r = runProgram(kBridge, withArguments(wrong.arguments, 5s));
        EXPECT_TRUE(r.exited && r.exitCode == 1) << wrong.name << ": " << r.errText().toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << wrong.name;
    }
}

// --- the configuration file --------------------------------------------------

struct BadConfig
{
    const char *name;
    QByteArray text;  // after the broker line when `withBroker`
    // A fault in one line is placed by its number: in the first row port stands third, which gives
    // ":3: ". A fault of the file as a whole, such as a missing broker, has a text without a
    // number.
    QString expected; // in the line on standard error, after the file's name
};

// Some rows have a faulty line and no broker as well. They expect the line's number, so faults in
// single lines must be reported before the check of what is missing. @PW@ stands for a password
// file that exists, so no row fails for want of one unless it means to.
const BadConfig kBadConfigs[] = {
    {"unknown_key", "user = bridge\npassword_file = @PW@\nport = 1883\n", ":3: "},
    {"misspelt_key", "user = bridge\npasword_file = @PW@\n", ":2: "},
    {"no_equals_sign", "user bridge\n", ":1: "},
    {"http_broker", "broker = http://127.0.0.1:1883\nuser = bridge\npassword_file = @PW@\n", ":1: "},
    {"port_out_of_range", "broker = mqtt://127.0.0.1:70000\nuser = bridge\npassword_file = @PW@\n", ":1: "},
    {"port_no_number", "broker = mqtt://127.0.0.1:x\nuser = bridge\npassword_file = @PW@\n", ":1: "},
    {"discovery_yes", "broker = mqtt://127.0.0.1:1\nuser = bridge\npassword_file = @PW@\ndiscovery = yes\n", ":4: "},
    {"prefix_wildcard", "broker = mqtt://127.0.0.1:1\nprefix = korvane/#\n", ":2: "},
    {"prefix_slash_end", "broker = mqtt://127.0.0.1:1\nprefix = korvane/\n", ":2: "},
    {"relative_password_file", "broker = mqtt://127.0.0.1:1\nuser = bridge\npassword_file = pw\n", ":3: "},
    {"twice", "broker = mqtt://127.0.0.1:1\nbroker = mqtt://127.0.0.1:2\n", ":2: "},
    {"empty_value", "broker = mqtt://127.0.0.1:1\nuser =\n", ":2: "},
    {"anonymous", "broker = mqtt://127.0.0.1:1\n", ": 不允许匿名连接"},
    {"user_without_password", "broker = mqtt://127.0.0.1:1\nuser = bridge\n", ": user "},
    {"certificate_on_plain_mqtt", "broker = mqtt://127.0.0.1:1\ncert = @PW@\nkey = @PW@\n", ": ca、cert"},
    {"certificate_without_key", "broker = mqtts://127.0.0.1:1\ncert = @PW@\n", ": cert "},
    {"unreadable_password_file", "broker = mqtt://127.0.0.1:1\nuser = b\npassword_file = /nonexistent/pw\n",
     ": 无法读取"},
    {"no_broker", "user = bridge\npassword_file = @PW@\n", ": 缺少 broker"},
};

class MqttBridgeConfig : public ::testing::TestWithParam<BadConfig>
{
};

TEST_P(MqttBridgeConfig, IsRefusedWithItsPlace)
{
    const BadConfig &row = GetParam();
    QTemporaryDir dir;
    const QString pw = dir.filePath(QStringLiteral("pw"));
    writeFile(pw, "secret\n");
    const QString file = dir.filePath(QStringLiteral("mqtt.conf"));
    // The row is constant, so a copy is filled in. The path put in place of @PW@ is that of the
    // file written above.
    writeFile(file, QByteArray(row.text).replace("@PW@", QFile::encodeName(pw)));
    const RunResult r =
        runProgram(kBridge, withArguments({QStringLiteral("--config"), file, QStringLiteral("--log-socket"),
                                           dir.filePath(QStringLiteral("s"))},
                                          5s));
    // A bridge that accepts its configuration keeps running until the timeout, so having exited at
    // all is the first sign of a refusal.
    ASSERT_TRUE(r.exited) << "still running: the configuration was taken";
    EXPECT_EQ(r.exitCode, 2);
    // The line starts with the file's full path and the expected text directly behind it, for
    // instance ".../mqtt.conf:3: ".
    EXPECT_TRUE(r.errText().startsWith(file + row.expected)) << r.errText().toStdString();
    // One newline means one line: the first fault is reported and no others follow from it.
    EXPECT_EQ(r.errText().count(QLatin1Char('\n')), 1) << r.errText().toStdString();
}

// Each row becomes a test of its own. The row's name goes into the test's name, so it must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, MqttBridgeConfig, ::testing::ValuesIn(kBadConfigs), alarmtest::rowName);

} // namespace
