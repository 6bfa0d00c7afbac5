// Alarms from monitoring, as the guide sets them up: the real Alertmanager
// with the shipped route and receiver, the real webhook with the shipped
// hooks file, started by the unit's own command line (alarm-hook serve) as an
// operator in dialout, both on 127.0.0.1. The copies differ from the
// examples only in paths, ports, the token file and (for Alertmanager) short
// waits. The program folder's COM1 is a pseudo-terminal whose bursts the
// simulator's decoder judges.
#include "far_device.h"

#include "support/systemd_unit.h"
#include "support/test_files.h"
#include "support/expected_boxes.h"
#include "support/holder_process.h"
#include "support/local_tcp.h"
#include "support/named_rows.h"
#include "support/operators.h"
#include "support/program_folder.h"
#include "support/program_run.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace alarmtest;
using namespace std::chrono_literals;
using alarmtest::PrintTo;

namespace {

const QString kPackaging = QStringLiteral(ALARM_SOURCE_DIR "/packaging");
const QString kWebhook = QStringLiteral("/usr/bin/webhook");
const QString kAlertmanager = QStringLiteral("/usr/bin/prometheus-alertmanager");
const QString kNginx = QStringLiteral("/usr/sbin/nginx");
const QByteArray kToken = "k0rvane-test-token-6f1c2a9e";
const std::string kOn = "mode 1: light on, sound 1";
const std::string kOff = "mode 0: light off, no sound";
const std::string kLight = "mode 2: light on, no sound"; // the alarm hall's state

using alarmtest::readAll;

using alarmtest::writeFile;

// An example's text with each `from` replaced by its `to`; each must be there,
// so a changed example fails here instead of testing something else.
QByteArray adapted(const QString &example, const std::vector<std::pair<QByteArray, QByteArray>> &changes)
{
    return alarmtest::adaptedText(kPackaging + QLatin1Char('/') + example, changes);
}

// The value of a key of the hook's unit, the one line that sets it.
QString unitValue(const QString &key)
{
    const QString unit = QString::fromUtf8(readAll(kPackaging + QStringLiteral("/korvane-alarm-hook.service.example")));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^%1=(.+)$").arg(key), QRegularExpression::MultilineOption).match(unit);
    if (!m.hasMatch())
        throw std::runtime_error("the unit sets no " + key.toStdString());
    return m.captured(1).trimmed();
}

struct HttpReply
{
    int status = 0; // 0: no answer
    QByteArray body;
};

// Requests to the servers on 127.0.0.1, never through a proxy of the machine's.
class Http
{
public:
    Http() { m_manager.setProxy(QNetworkProxy::NoProxy); }

    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;
    QNetworkReply *send(const QByteArray &method, const QString &url, const QByteArray &body = {},
                        const Headers &headers = {})
    {
        QNetworkRequest request{QUrl(url)};
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        return m_manager.sendCustomRequest(request, method, body);
    }

    static HttpReply wait(QNetworkReply *reply, std::chrono::milliseconds timeout = 15s)
    {
        std::unique_ptr<QNetworkReply> owned(reply);
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, static_cast<int>(timeout.count())))
            return {};
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    HttpReply request(const QByteArray &method, const QString &url, const QByteArray &body = {},
                      const Headers &headers = {})
    {
        return wait(send(method, url, body, headers));
    }

private:
    QNetworkAccessManager m_manager;
};

// What Alertmanager sends, for the requests the test makes itself.
Http::Headers alertmanagerHeaders(const QByteArray &authorization)
{
    Http::Headers headers{{"Content-Type", "application/json"}};
    if (!authorization.isNull())
        headers.push_back({"Authorization", authorization});
    return headers;
}

// webhook as korvane-alarm-hook.service starts it: the unit's ExecStart with
// the test's program folder, hooks file and ports, its credential directory
// holding the token and its runtime directory.
class HookService
{
public:
    HookService(const QString &folder, const QString &work, quint16 port, const QString &user)
        : m_credentials(QDir(work).filePath(QStringLiteral("credentials"))),
          m_runtime(QDir(work).filePath(QStringLiteral("runtime")))
    {
        const QString hooks = QDir(work).filePath(QStringLiteral("alarm-hook.yaml"));
        writeFile(hooks,
                  adapted(QStringLiteral("alarm-hook.yaml.example"),
                          {{"execute-command: /opt/korvane-alarm/alarm-hook\n",
                            "execute-command: " + QFile::encodeName(folder) + "/alarm-hook\n"}}),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // As systemd lays out LoadCredential=token:...: a folder and a file of
        // the service's user that only it can read.
        if (unitValue(QStringLiteral("LoadCredential")) != QStringLiteral("token:/etc/korvane-alarm/alarm-hook.token"))
            throw std::runtime_error("the unit's credential is no longer token:/etc/korvane-alarm/alarm-hook.token");
        QDir().mkpath(m_credentials);
        // A service made again on the same folder (a restart) finds the last
        // one's token read-only in a read-only folder, which only root may
        // write through.
        ::chmod(QFile::encodeName(m_credentials).constData(), 0700);
        QFile::remove(QDir(m_credentials).filePath(QStringLiteral("token")));
        writeFile(QDir(m_credentials).filePath(QStringLiteral("token")), kToken + "\n", QFile::ReadOwner);
        if (!user.isEmpty()) {
            const uid_t uid = static_cast<uid_t>(uidOf(user));
            for (const QString &path : {m_credentials, QDir(m_credentials).filePath(QStringLiteral("token"))})
                if (::chown(QFile::encodeName(path).constData(), uid, static_cast<gid_t>(-1)) != 0)
                    throw std::runtime_error("cannot give the credential to " + user.toStdString());
        }
        ::chmod(QFile::encodeName(m_credentials).constData(), 0500);
        // As RuntimeDirectory= makes it: the service's user's alone.
        QDir().mkpath(m_runtime);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        if (!user.isEmpty() && ::chown(QFile::encodeName(m_runtime).constData(), static_cast<uid_t>(uidOf(user)),
                                       static_cast<gid_t>(-1)) != 0)
            throw std::runtime_error("cannot give the runtime directory to " + user.toStdString());

        QString line = unitValue(QStringLiteral("ExecStart"));
        for (const auto &[from, to] : std::vector<std::pair<QString, QString>>{
                 {QStringLiteral("/etc/korvane-alarm/alarm-hook.yaml"), hooks},
                 {QStringLiteral("/opt/korvane-alarm/"), folder + QLatin1Char('/')},
                 {QStringLiteral("-port 9070"), QStringLiteral("-port %1").arg(port)},
                 {QStringLiteral("-inner-port 9071"), QStringLiteral("-inner-port %1").arg(freeTcpPort())}}) {
            if (!line.contains(from))
                throw std::runtime_error("the unit's ExecStart no longer holds " + from.toStdString());
            line.replace(from, to);
        }
        m_command = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        m_user = user;
        m_port = port;
    }

    QStringList command() const { return m_command; }
    QString credentials() const { return m_credentials; }

    // Starts it and waits until it listens; false when it ended instead.
    // `extraEnv` changes the environment the unit gives it.
    bool start(const std::map<QString, QString> &extraEnv = {})
    {
        RunOptions options;
        options.arguments = m_command.mid(1);
        options.env = {{QStringLiteral("CREDENTIALS_DIRECTORY"), m_credentials},
                       {QStringLiteral("RUNTIME_DIRECTORY"), m_runtime}};
        for (const auto &[name, value] : extraEnv)
            options.env[name] = value;
        options.user = m_user;
        m_run = std::make_unique<BackgroundRun>(m_command.front(), options);
        return QTest::qWaitFor([&] { return listening(m_port) || !m_run->running(); }, 10000) && m_run->running();
    }
    QString errText() { return m_run && !m_run->running() ? m_run->finish(1s).errText() : QString(); }
    bool running() const { return m_run && m_run->running(); }

    // The resident memory of webhook and of the front (nginx, all its
    // processes), in KiB, from /proc; -1 when a process is not there.
    long webhookResidentKiB() const { return residentKiB(pidIn(QStringLiteral("webhook.pid"))); }
    long frontResidentKiB() const
    {
        const int master = pidIn(QStringLiteral("front.pid"));
        long total = residentKiB(master);
        if (total < 0)
            return -1;
        for (const QString &task : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const int pid = task.toInt(&number);
            if (number && parentOf(pid) == master)
                total += std::max(0L, residentKiB(pid));
        }
        return total;
    }

    ~HookService() { stop(); }
    void stop()
    {
        if (m_run && m_run->running()) {
            m_run->terminate(SIGTERM);
            m_run->finish(5s);
        }
    }

private:
    int pidIn(const QString &file) const { return readAll(QDir(m_runtime).filePath(file)).trimmed().toInt(); }
    static QByteArray statusField(int pid, const QByteArray &name)
    {
        if (pid <= 0)
            return {};
        for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
            if (line.startsWith(name + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
    static long residentKiB(int pid)
    {
        const QByteArray rss = statusField(pid, "VmRSS");
        return rss.isEmpty() ? -1 : rss.split(' ').front().toLong();
    }
    static int parentOf(int pid) { return statusField(pid, "PPid").toInt(); }

    QString m_credentials;
    QString m_runtime;
    QStringList m_command;
    QString m_user;
    quint16 m_port = 0;
    std::unique_ptr<BackgroundRun> m_run;
};

// Alertmanager with the shipped configuration, sending to the test's hook.
class Alertmanager
{
public:
    // `repeat`: a repeat_interval for the test's copy instead of the example's.
    Alertmanager(const QString &work, quint16 hookPort, quint16 port, const QByteArray &repeat = {}) : m_port(port)
    {
        const QString tokenFile = QDir(work).filePath(QStringLiteral("alarm-hook.token"));
        writeFile(tokenFile, kToken + "\n", QFile::ReadOwner | QFile::WriteOwner);
        const QString config = QDir(work).filePath(QStringLiteral("alertmanager.yml"));
        writeFile(
            config,
            adapted(QStringLiteral("alertmanager.yml.example"),
                    {{"url: http://127.0.0.1:9070/", "url: http://127.0.0.1:" + QByteArray::number(hookPort) + "/"},
                     {"credentials_file: /etc/korvane-alarm/alarm-hook.token\n",
                      "credentials_file: " + QFile::encodeName(tokenFile) + "\n"},
                     // Seconds instead of minutes, so that the test runs in seconds.
                     {"group_wait: 10s\n", "group_wait: 1s\n"},
                     {"group_interval: 1m\n", "group_interval: 1s\n"},
                     {"repeat_interval: 30m\n", "repeat_interval: " + (repeat.isEmpty() ? "30m" : repeat) + "\n"}}),
            QFile::ReadOwner | QFile::WriteOwner);
        RunOptions options;
        // No cluster: nothing but the web port is opened.
        options.arguments = {QStringLiteral("--config.file=") + config,
                             QStringLiteral("--storage.path=") + QDir(work).filePath(QStringLiteral("alertmanager")),
                             QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port),
                             QStringLiteral("--cluster.listen-address="), QStringLiteral("--log.level=warn")};
        m_run = std::make_unique<BackgroundRun>(kAlertmanager, options);
    }

    ~Alertmanager()
    {
        if (m_run->running()) {
            m_run->terminate(SIGTERM);
            m_run->finish(5s);
        }
    }

    bool waitReady(Http &http)
    {
        return QTest::qWaitFor(
                   [&] {
                       return !m_run->running() ||
                              (listening(m_port) && http.request("GET", url("/-/ready")).status == 200);
                   },
                   15000) &&
               m_run->running();
    }
    QString errText() { return m_run->running() ? QString() : m_run->finish(1s).errText(); }

    // Posts alerts of the alarms' route (alarm="NAME"), firing or resolved.
    HttpReply post(Http &http, const QStringList &names, bool resolved, const QByteArray &alarmLabel = "default")
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QByteArray startsAt = now.addSecs(-60).toString(Qt::ISODateWithMs).toUtf8();
        const QByteArray endsAt = (resolved ? now.addSecs(-1) : now.addSecs(3600)).toString(Qt::ISODateWithMs).toUtf8();
        QByteArrayList alerts;
        for (const QString &name : names) {
            QByteArray labels = "\"alertname\":\"" + name.toUtf8() + "\",\"instance\":\"db1\"";
            if (!alarmLabel.isEmpty())
                labels += ",\"alarm\":\"" + alarmLabel + "\"";
            alerts.push_back("{\"labels\":{" + labels + "},\"startsAt\":\"" + startsAt + "\",\"endsAt\":\"" + endsAt +
                             "\"}");
        }
        return http.request("POST", url("/api/v2/alerts"), "[" + alerts.join(',') + "]",
                            {{"Content-Type", "application/json"}});
    }

    // The notifications to the hook that have had their answer, from the
    // metrics (-1 when they cannot be read). Right after the answer
    // Alertmanager notes the notification in its log.
    int answeredNotifications(Http &http)
    {
        const QByteArray name = "alertmanager_notification_requests_total{integration=\"webhook\"} ";
        for (const QByteArray &line : http.request("GET", url("/metrics")).body.split('\n'))
            if (line.startsWith(name))
                return line.mid(name.size()).toInt();
        return -1;
    }

    // The notifications to the hook that failed (an answer other than 2xx),
    // from the metrics (-1 when they cannot be read).
    int failedNotifications(Http &http)
    {
        const QByteArray name = "alertmanager_notifications_failed_total{integration=\"webhook\"} ";
        for (const QByteArray &line : http.request("GET", url("/metrics")).body.split('\n'))
            if (line.startsWith(name))
                return line.mid(name.size()).toInt();
        return -1;
    }

private:
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

    quint16 m_port;
    std::unique_ptr<BackgroundRun> m_run;
};

bool haveTools(QString *missing)
{
    for (const QString &tool : {kWebhook, kAlertmanager, kNginx})
        if (!QFileInfo(tool).isExecutable()) {
            *missing = tool;
            return false;
        }
    return true;
}

class AlertHook : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString missing;
        if (!haveTools(&missing))
            GTEST_SKIP() << missing.toStdString()
                         << " is not installed (Debian: webhook, prometheus-alertmanager, nginx)";
        // The hook runs as an operator in dialout, as the service's user is;
        // as root only where the operators cannot be made.
        if (operatorsAvailable())
            m_user = kOperator1;
        for (const QString &dir : {m_folder.path(), m_work.path()})
            QFile::setPermissions(dir, QFile::permissions(dir) | QFile::ExeGroup | QFile::ExeOther | QFile::ReadGroup |
                                           QFile::ReadOther);
        m_folder.copyProgram(QStringLiteral("brimvale"));
        m_folder.copyProgram(QStringLiteral("quorrath"));
        const QString hook = m_folder.file(QStringLiteral("alarm-hook"));
        ASSERT_TRUE(QFile::copy(kPackaging + QStringLiteral("/alarm-hook"), hook));
        QFile::setPermissions(hook, QFile::permissions(hook) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        m_folder.writeSetIni(standardSetIni(QStringLiteral("COM1"), 9600, 1, 1));
        m_device = std::make_unique<FarDevice>(m_folder.file(QStringLiteral("COM1")));
        // A second alarm of the fleet, alarms/hall/, on a line of its own:
        // light without sound, so that its frames are told apart.
        const QString hall = hallFile(QString());
        ASSERT_TRUE(QDir().mkpath(hall));
        for (const char *name : {"brimvale", "quorrath", "korvane-alarm-box.so"}) {
            const QString target = hallFile(QLatin1String(name));
            ASSERT_TRUE(QFile::copy(QStringLiteral(ALARM_BIN_DIR "/") + QLatin1String(name), target));
            QFile::setPermissions(target, QFile::permissions(QStringLiteral(ALARM_BIN_DIR "/") + QLatin1String(name)));
        }
        writeFile(hallFile(QStringLiteral("Set.ini")), standardSetIni(QStringLiteral("COM1"), 9600, 0, 1),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        m_hall = std::make_unique<FarDevice>(hallFile(QStringLiteral("COM1")));
        // The devices as the system gives them: the group dialout's.
        for (const FarDevice *device : {m_device.get(), m_hall.get()}) {
            const QByteArray slave = QFile::encodeName(device->slavePath());
            if (!m_user.isEmpty()) {
                ASSERT_EQ(::chown(slave.constData(), 0, static_cast<gid_t>(gidOf(QStringLiteral("dialout")))), 0);
                ASSERT_EQ(::chmod(slave.constData(), 0660), 0);
            }
        }
        m_hookPort = freeTcpPort();
        m_hook = std::make_unique<HookService>(m_folder.path(), m_work.path(), m_hookPort, m_user);
    }

    void startHook() { ASSERT_TRUE(m_hook->start()) << m_hook->errText().toStdString(); }

    void startBoth(const QByteArray &repeat = {})
    {
        ASSERT_NO_FATAL_FAILURE(startHook());
        ASSERT_NO_FATAL_FAILURE(startAlertmanager(repeat));
    }

    // A new Alertmanager on the same data folder (a restart keeps it).
    void startAlertmanager(const QByteArray &repeat = {})
    {
        m_alertmanager.reset();
        m_alertmanager = std::make_unique<Alertmanager>(m_work.path(), m_hookPort, freeTcpPort(), repeat);
        ASSERT_TRUE(m_alertmanager->waitReady(m_http)) << m_alertmanager->errText().toStdString();
    }

    void post(const QStringList &names, bool resolved)
    {
        const HttpReply r = m_alertmanager->post(m_http, names, resolved);
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
    }

    QString hookUrl() const { return QStringLiteral("http://127.0.0.1:%1/hooks/korvane-alarm").arg(m_hookPort); }

    // A notification as Alertmanager posts it, with its token; `groupLabels`
    // the JSON object of the group's labels (none: as a group without them).
    QNetworkReply *notify(const QByteArray &status, const QByteArray &groupLabels = "{}")
    {
        return m_http.send("POST", hookUrl(),
                           "{\"version\":\"4\",\"status\":\"" + status + "\",\"groupLabels\":" + groupLabels +
                               ",\"alerts\":[]}",
                           alertmanagerHeaders("Bearer " + kToken));
    }

    QString hallFile(const QString &name) const { return m_folder.path() + QStringLiteral("/alarms/hall/") + name; }

    ProgramFolder m_folder;
    QTemporaryDir m_work;
    QString m_user;
    quint16 m_hookPort = 0;
    Http m_http;
    std::unique_ptr<FarDevice> m_device;
    std::unique_ptr<FarDevice> m_hall;
    std::unique_ptr<HookService> m_hook;
    std::unique_ptr<Alertmanager> m_alertmanager;
};

} // namespace

// ---- Alertmanager to the alarm ----

TEST_F(AlertHook, AnAlertSoundsTheAlarmAndItsResolutionSwitchesItOff)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull")}, false));
    EXPECT_EQ(m_device->next(15s), kOn);
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull")}, true));
    EXPECT_EQ(m_device->next(15s), kOff);
    EXPECT_EQ(m_device->unexpected(2500ms), "");
}

TEST_F(AlertHook, TheAlarmStaysOnUntilTheLastAlertOfItsGroupHasResolved)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull"), QStringLiteral("NodeDown")}, false));
    EXPECT_EQ(m_device->next(15s), kOn);
    // The group still fires: its notification of the change runs brimvale
    // again, which leaves the alarm as it is.
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull")}, true));
    EXPECT_EQ(m_device->next(15s), kOn);
    EXPECT_EQ(m_device->unexpected(2500ms), "");
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("NodeDown")}, true));
    EXPECT_EQ(m_device->next(15s), kOff);
    EXPECT_EQ(m_device->unexpected(2500ms), "");
}

// A repeated "firing" runs brimvale again: the alarm comes back on after an
// operator switched it off while the alert still fires.
TEST_F(AlertHook, ARepeatSwitchesTheAlarmBackOnWhileTheAlertFires)
{
    ASSERT_NO_FATAL_FAILURE(startBoth("3s"));
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull")}, false));
    EXPECT_EQ(m_device->next(15s), kOn);
    // The operator's quorrath, tried again while the hook's brimvale still
    // holds the port (its run ends a moment after the frame).
    RunOptions operatorRun;
    operatorRun.user = m_user;
    RunResult off;
    for (int attempt = 0; attempt < 20; ++attempt) {
        off = runProgram(m_folder.file(QStringLiteral("quorrath")), operatorRun);
        if (off.exitCode != 4)
            break;
        QTest::qWait(100);
    }
    EXPECT_EQ(off.exitCode, 0) << off.errText().toStdString();
    EXPECT_EQ(m_device->next(), kOff);
    EXPECT_EQ(m_device->next(15s), kOn);
}

// Alertmanager keeps what it notified in its data folder: after a restart the
// alerts that Prometheus sends again do not sound the alarm once more, and
// their resolution still switches it off.
TEST_F(AlertHook, ARestartOfAlertmanagerKeepsTheAlarmsStateAndStillEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull")}, false));
    EXPECT_EQ(m_device->next(15s), kOn);
    // Stopped only once it has had the hook's answer (brimvale's run ends
    // after its frame), as a restart later on would find it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_alertmanager->answeredNotifications(m_http) == 1; }, 10000));
    ASSERT_NO_FATAL_FAILURE(startAlertmanager());
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull")}, false));
    EXPECT_EQ(m_device->unexpected(4s), "");
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull")}, true));
    EXPECT_EQ(m_device->next(15s), kOff);
    EXPECT_EQ(m_device->unexpected(2500ms), "");
}

TEST_F(AlertHook, AlertsWithoutTheAlarmsLabelLeaveTheAlarmAlone)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    const HttpReply r = m_alertmanager->post(m_http, {QStringLiteral("CpuHigh")}, false, QByteArray());
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_device->unexpected(4s), "");
}

// Two alarms, each alert group by its label: each group switches its own
// alarm, and the resolution of one leaves the other on.
TEST_F(AlertHook, EachAlarmsGroupSwitchesThatAlarmOnly)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    HttpReply r = m_alertmanager->post(m_http, {QStringLiteral("DoorOpen")}, false, "hall");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_hall->next(15s), kLight);
    EXPECT_EQ(m_device->unexpected(1500ms), "");
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull")}, false));
    EXPECT_EQ(m_device->next(15s), kOn);
    r = m_alertmanager->post(m_http, {QStringLiteral("DoorOpen")}, true, "hall");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_hall->next(15s), kOff);
    EXPECT_EQ(m_device->unexpected(2500ms), "");
    ASSERT_NO_FATAL_FAILURE(post({QStringLiteral("DiskFull")}, true));
    EXPECT_EQ(m_device->next(15s), kOff);
    EXPECT_EQ(m_hall->unexpected(), "");
}

// An alarm's name that is none of the fleet's: Alertmanager's notification
// gets 404, which it does not retry, and no alarm hears of it.
TEST_F(AlertHook, AnAlertForNoAlarmOfTheFleetRunsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startBoth());
    const HttpReply r = m_alertmanager->post(m_http, {QStringLiteral("DoorOpen")}, false, "cellar");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_alertmanager->failedNotifications(m_http) >= 1; }, 15000));
    EXPECT_EQ(m_device->unexpected(1s), "");
    EXPECT_EQ(m_hall->unexpected(0ms), "");
}

struct NamedAlarm
{
    const char *name;
    const char *groupLabels;
    int status;
    int alarm; // 0: none, 1: default, 2: hall
};

class AlertHookAlarms : public AlertHook, public ::testing::WithParamInterface<NamedAlarm>
{
};

TEST_P(AlertHookAlarms, TheGroupsLabelNamesTheAlarmOrGets404)
{
    ASSERT_NO_FATAL_FAILURE(startHook());
    const NamedAlarm &row = GetParam();
    const HttpReply r = Http::wait(notify("firing", row.groupLabels));
    EXPECT_EQ(r.status, row.status) << r.body.toStdString();
    EXPECT_EQ(row.alarm == 1 ? m_device->next() : m_device->unexpected(), row.alarm == 1 ? kOn : "");
    EXPECT_EQ(row.alarm == 2 ? m_hall->next() : m_hall->unexpected(0ms), row.alarm == 2 ? kLight : "");
}

// clang-format off
const NamedAlarm kNamedAlarms[] = {
    {.name = "NoLabel",              .groupLabels = "{}",                         .status = 200, .alarm = 1},
    {.name = "Default",              .groupLabels = R"({"alarm":"default"})",     .status = 200, .alarm = 1},
    {.name = "Hall",                 .groupLabels = R"({"alarm":"hall"})",        .status = 200, .alarm = 2},
    {.name = "NoSuchFolder",         .groupLabels = R"({"alarm":"cellar"})",      .status = 404, .alarm = 0},
    {.name = "Capitals",             .groupLabels = R"({"alarm":"Hall"})",        .status = 404, .alarm = 0},
    {.name = "UpAFolder",            .groupLabels = R"({"alarm":"../hall"})",     .status = 404, .alarm = 0},
    {.name = "AFolderInside",        .groupLabels = R"({"alarm":"hall/x"})",      .status = 404, .alarm = 0},
    {.name = "AbsolutePath",         .groupLabels = R"({"alarm":"/tmp"})",        .status = 404, .alarm = 0},
    {.name = "WithALineEnd",         .groupLabels = R"({"alarm":"hall\n"})",      .status = 404, .alarm = 0},
    {.name = "WithACommand",         .groupLabels = R"({"alarm":"hall;touch /tmp/x"})", .status = 404, .alarm = 0},
    {.name = "Empty",                .groupLabels = R"({"alarm":""})",            .status = 404, .alarm = 0},
    {.name = "AsList",               .groupLabels = R"({"alarm":["hall"]})",      .status = 404, .alarm = 0},
    {.name = "ThirtyThreeLong",      .groupLabels = R"({"alarm":"abcdefghijklmnopqrstuvwxyz0123456"})", .status = 404, .alarm = 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Labels, AlertHookAlarms, ::testing::ValuesIn(kNamedAlarms), alarmtest::rowName);

// A folder of the fleet's kind that the service did not find at its start
// (made afterwards) or that holds no brimvale: 404 until a restart finds it.
TEST_F(AlertHook, AnAlarmMadeAfterTheStartIsFoundByARestart)
{
    ASSERT_NO_FATAL_FAILURE(startHook());
    const QString attic = m_folder.path() + QStringLiteral("/alarms/attic");
    ASSERT_TRUE(QDir().mkpath(attic));
    HttpReply r = Http::wait(notify("firing", R"({"alarm":"attic"})"));
    EXPECT_EQ(r.status, 404) << r.body.toStdString();
    for (const char *name : {"brimvale", "quorrath"}) {
        const QString target = attic + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(QFile::copy(QStringLiteral(ALARM_BIN_DIR "/") + QLatin1String(name), target));
        QFile::setPermissions(target, QFile::permissions(QStringLiteral(ALARM_BIN_DIR "/") + QLatin1String(name)));
    }
    ASSERT_TRUE(QFile::link(m_hall->slavePath(), attic + QStringLiteral("/COM1")));
    writeFile(attic + QStringLiteral("/Set.ini"), standardSetIni(QStringLiteral("COM1"), 9600, 1, 1),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    m_hook.reset();
    m_hook = std::make_unique<HookService>(m_folder.path(), m_work.path(), m_hookPort, m_user);
    ASSERT_NO_FATAL_FAILURE(startHook());
    r = Http::wait(notify("firing", R"({"alarm":"attic"})"));
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_hall->next(), kOn);
    EXPECT_EQ(m_device->unexpected(), "");
}

// ---- The hook itself ----

TEST_F(AlertHook, TheTokenAndAnExactStatusRunTheProgramAndGet200)
{
    ASSERT_NO_FATAL_FAILURE(startHook());
    HttpReply r = Http::wait(notify("firing"));
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_device->next(), kOn);
    r = Http::wait(notify("resolved"));
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_device->next(), kOff);
    EXPECT_EQ(m_device->unexpected(), "");
}

constexpr const char *kJson = "application/json";

// The defaults are what Alertmanager sends; each row changes what it names.
struct RefusedRequest
{
    const char *name;
    const char *authorization; // nullptr: no such header; TOKEN stands for the token
    const char *body;
    const char *method = "POST";
    const char *contentType = kJson;
    const char *query = "";
    int status = 403;
};

class AlertHookRefuses : public AlertHook, public ::testing::WithParamInterface<RefusedRequest>
{
};

TEST_P(AlertHookRefuses, RunsNothingAndAnswersWithAnError)
{
    ASSERT_NO_FATAL_FAILURE(startHook());
    const RefusedRequest &row = GetParam();
    QByteArray authorization = row.authorization ? QByteArray(row.authorization) : QByteArray();
    authorization.replace("TOKEN", kToken);
    Http::Headers headers{{"Content-Type", row.contentType}};
    if (row.authorization)
        headers.push_back({"Authorization", authorization});
    const HttpReply r = m_http.request(row.method, hookUrl() + QString::fromUtf8(row.query), row.body, headers);
    EXPECT_EQ(r.status, row.status) << r.body.toStdString();
    EXPECT_EQ(m_device->unexpected(800ms), "");
}

// clang-format off
const RefusedRequest kRefused[] = {
    {.name = "NoToken",            .authorization = nullptr,       .body = R"({"status":"firing"})"},
    {.name = "WrongToken",         .authorization = "Bearer k0rvane-test-token-00000000", .body = R"({"status":"firing"})"},
    {.name = "TokenWithoutBearer", .authorization = "TOKEN",       .body = R"({"status":"firing"})"},
    {.name = "TokenAsBasic",       .authorization = "Basic TOKEN", .body = R"({"status":"resolved"})"},
    {.name = "TokenInTheBody",     .authorization = nullptr,       .body = R"({"status":"firing","authorization":"Bearer k0rvane-test-token-6f1c2a9e"})"},
    {.name = "StatusCapitalised",  .authorization = "Bearer TOKEN", .body = R"({"status":"Firing"})"},
    {.name = "StatusWithABlank",   .authorization = "Bearer TOKEN", .body = R"({"status":"resolved "})"},
    {.name = "StatusOther",        .authorization = "Bearer TOKEN", .body = R"({"status":"pending"})"},
    {.name = "StatusWithACommand", .authorization = "Bearer TOKEN", .body = R"({"status":"firing;touch /tmp/x"})"},
    {.name = "StatusAsList",       .authorization = "Bearer TOKEN", .body = R"({"status":["firing"]})"},
    {.name = "NoStatus",           .authorization = "Bearer TOKEN", .body = R"({"alerts":[]})"},
    {.name = "NotJson",            .authorization = "Bearer TOKEN", .body = "status=firing", .contentType = "application/x-www-form-urlencoded"},
    {.name = "StatusInTheQuery",   .authorization = "Bearer TOKEN", .body = "{}", .query = "?status=firing"},
    {.name = "Get",                .authorization = "Bearer TOKEN", .body = "", .method = "GET", .query = "?status=firing", .status = 405},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Requests, AlertHookRefuses, ::testing::ValuesIn(kRefused), alarmtest::rowName);

// A program that holds the port longer than the hook's tries: nothing is
// written, and the 500 with the program's message makes Alertmanager retry.
TEST_F(AlertHook, APortHeldThroughoutGives500WithTheProgramsMessage)
{
    ASSERT_NO_FATAL_FAILURE(startHook());
    const QByteArray device = QFile::encodeName(m_device->slavePath());
    HolderProcess holder([&](const HolderProcess::Hold &hold) {
        const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        hold(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    });
    ASSERT_TRUE(holder.taken());
    const HttpReply r = Http::wait(notify("firing"), 20s);
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(QString::fromUtf8(r.body).startsWith(
        alarmtest::errLine(alarmtest::boxes::portError(alarmtest::boxes::kPortHeld))))
        << r.body.toStdString();
    EXPECT_EQ(m_device->unexpected(), "");
}

// A port held for a moment (another program's run): the hook's command tries
// again and the frame goes out once the port is free.
TEST_F(AlertHook, APortHeldForAMomentDelaysTheFrameOnly)
{
    ASSERT_NO_FATAL_FAILURE(startHook());
    const QByteArray device = QFile::encodeName(m_device->slavePath());
    auto holder = std::make_unique<HolderProcess>([&](const HolderProcess::Hold &hold) {
        const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        hold(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    });
    ASSERT_TRUE(holder->taken());
    QNetworkReply *pending = notify("firing");
    EXPECT_EQ(m_device->unexpected(1s), "");
    holder->release();
    const HttpReply r = Http::wait(pending);
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_device->next(), kOn);
    EXPECT_EQ(m_device->unexpected(), "");
}

// Two notifications at once (two groups, or one right after another): both
// programs run, one after the other, each frame whole.
TEST_F(AlertHook, TwoNotificationsAtOnceBothGetThroughOneAfterTheOther)
{
    ASSERT_NO_FATAL_FAILURE(startHook());
    for (int round = 0; round < 3; ++round) {
        QNetworkReply *on = notify("firing");
        QNetworkReply *off = notify("resolved");
        const HttpReply first = Http::wait(on);
        const HttpReply second = Http::wait(off);
        EXPECT_EQ(first.status, 200) << first.body.toStdString();
        EXPECT_EQ(second.status, 200) << second.body.toStdString();
        std::vector<std::string> frames{m_device->next(), m_device->next()};
        std::sort(frames.begin(), frames.end());
        EXPECT_EQ(frames, (std::vector<std::string>{kOff, kOn})) << "round " << round;
    }
    EXPECT_EQ(m_device->unexpected(), "");
}

// The unit of an earlier version, copied to /etc/systemd/system, gives no
// runtime folder: the hook makes one in its private /tmp, and removes it.
TEST_F(AlertHook, WithoutARuntimeFolderTheHookMakesItsOwnAndRemovesIt)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    if (!m_user.isEmpty()) {
        ASSERT_EQ(::chown(QFile::encodeName(tmp.path()).constData(), static_cast<uid_t>(uidOf(m_user)),
                          static_cast<gid_t>(-1)),
                  0);
    }
    ASSERT_TRUE(
        m_hook->start({{QStringLiteral("RUNTIME_DIRECTORY"), QString()}, {QStringLiteral("TMPDIR"), tmp.path()}}))
        << m_hook->errText().toStdString();
    const QStringList made = QDir(tmp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    const HttpReply r = Http::wait(notify("firing"));
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_device->next(), kOn);
    m_hook->stop();
    // (The program's own lock folder, of a user without a home, stays.)
    EXPECT_FALSE(QFileInfo::exists(QDir(tmp.path()).filePath(made.front())));
}

// ---- What a request may cost ----

// Requests of `head` sent on `count` connections at once, each followed by
// body bytes (at most `bodyBound`, in chunked form when `chunked`) for as
// long as the server takes them; the status code of each answer (0: none
// within 20 s).
std::vector<int> floodedAnswers(quint16 port, const QByteArray &head, int count, qint64 bodyBound, bool chunked)
{
    struct Connection
    {
        int fd = -1;
        qint64 sent = 0;
        QByteArray answer;
        bool done = false;
    };
    std::vector<Connection> connections(static_cast<std::size_t>(count));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (Connection &c : connections) {
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.fd < 0 || ::connect(c.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            ::send(c.fd, head.constData(), static_cast<size_t>(head.size()), MSG_NOSIGNAL) != head.size())
            c.done = true;
        ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    }
    QByteArray piece(64 * 1024, 'x');
    if (chunked)
        piece = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline &&
           std::any_of(connections.begin(), connections.end(), [](const Connection &c) { return !c.done; })) {
        std::vector<pollfd> fds;
        for (const Connection &c : connections)
            fds.push_back({c.done ? -1 : c.fd, static_cast<short>(POLLIN | (c.sent < bodyBound ? POLLOUT : 0)), 0});
        if (::poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection &c = connections[i];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    c.answer.append(buffer, n);
                // The status line is all that is read; the server closes.
                if (n <= 0 || c.answer.contains("\r\n"))
                    c.done = true;
            } else if (fds[i].revents & POLLOUT) {
                const ssize_t n = ::send(c.fd, piece.constData(), static_cast<size_t>(piece.size()), MSG_NOSIGNAL);
                if (n > 0)
                    c.sent += n;
                else if (n < 0 && errno != EAGAIN)
                    c.sent = bodyBound; // the server stopped reading: wait for its answer
            }
        }
    }
    std::vector<int> statuses;
    for (Connection &c : connections) {
        const QList<QByteArray> words = c.answer.split(' ');
        statuses.push_back(c.answer.startsWith("HTTP/1.1 ") && words.size() > 1 ? words[1].toInt() : 0);
        if (c.fd >= 0)
            ::close(c.fd);
    }
    return statuses;
}

struct Flood
{
    const char *name;
    bool token;
    const char *length; // the Content-Length; nullptr: chunked
};

class AlertHookFlood : public AlertHook, public ::testing::WithParamInterface<Flood>
{
};

// Four requests of 400 MB at once, as a stranger on the machine may send
// them: each is refused with 413 before webhook sees it, neither server
// grows, and the hook answers Alertmanager afterwards.
TEST_P(AlertHookFlood, AnOversizedRequestIsRefusedAndTheServiceStaysSmall)
{
    ASSERT_NO_FATAL_FAILURE(startHook());
    // Warmed up by a notification, as a running service is.
    HttpReply r = Http::wait(notify("resolved"));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_device->next(), kOff);
    const long webhookBefore = m_hook->webhookResidentKiB();
    const long frontBefore = m_hook->frontResidentKiB();
    ASSERT_GT(webhookBefore, 0);
    ASSERT_GT(frontBefore, 0);

    const Flood &row = GetParam();
    QByteArray head = "POST /hooks/korvane-alarm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (row.token)
        head += "Authorization: Bearer " + kToken + "\r\n";
    head += row.length ? "Content-Length: " + QByteArray(row.length) + "\r\n" : "Transfer-Encoding: chunked\r\n";
    const QByteArray start = "{\"status\":\"firing\",\"alerts\":[\"";
    head += row.length ? "\r\n" + start : "\r\n" + QByteArray::number(start.size(), 16) + "\r\n" + start + "\r\n";
    const std::vector<int> statuses = floodedAnswers(m_hookPort, head, 4, 400'000'000, row.length == nullptr);
    EXPECT_EQ(statuses, std::vector<int>(4, 413));

    // What the servers hold, now: as before, give or take a few MiB.
    const long webhookAfter = m_hook->webhookResidentKiB();
    const long frontAfter = m_hook->frontResidentKiB();
    EXPECT_LT(webhookAfter, webhookBefore + 8 * 1024) << webhookBefore << " KiB before";
    EXPECT_LT(frontAfter, frontBefore + 8 * 1024) << frontBefore << " KiB before";
    RecordProperty("webhook_rss_kib_before", static_cast<int>(webhookBefore));
    RecordProperty("webhook_rss_kib_after", static_cast<int>(webhookAfter));
    RecordProperty("front_rss_kib_after", static_cast<int>(frontAfter));

    ASSERT_TRUE(m_hook->running());
    r = Http::wait(notify("firing"));
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(m_device->next(), kOn);
    EXPECT_EQ(m_device->unexpected(), "");
}

INSTANTIATE_TEST_SUITE_P(Requests, AlertHookFlood,
                         ::testing::Values(Flood{.name = "DeclaredWithoutToken", .token = false, .length = "400000000"},
                                           Flood{.name = "DeclaredWithToken", .token = true, .length = "400000000"},
                                           Flood{.name = "JustOverTheBound", .token = true, .length = "262145"},
                                           Flood{.name = "ChunkedWithToken", .token = true, .length = nullptr}),
                         alarmtest::rowName);

// ---- The token ----

struct BadToken
{
    const char *name;
    const char *token; // nullptr: no credential at all
};

class AlertHookToken : public AlertHook, public ::testing::WithParamInterface<BadToken>
{
};

TEST_P(AlertHookToken, AnUnusableTokenKeepsWebhookFromStarting)
{
    const QString file = QDir(m_hook->credentials()).filePath(QStringLiteral("token"));
    ::chmod(QFile::encodeName(m_hook->credentials()).constData(), 0700);
    QFile::remove(file);
    if (GetParam().token) {
        writeFile(file, GetParam().token, QFile::ReadOwner);
        if (!m_user.isEmpty()) {
            ASSERT_EQ(
                ::chown(QFile::encodeName(file).constData(), static_cast<uid_t>(uidOf(m_user)), static_cast<gid_t>(-1)),
                0);
        }
    }
    ::chmod(QFile::encodeName(m_hook->credentials()).constData(), 0500);
    EXPECT_FALSE(m_hook->start());
    const QString err = m_hook->errText();
    EXPECT_TRUE(err.startsWith(QStringLiteral("alarm-hook: "))) << err.toStdString();
    EXPECT_FALSE(listening(m_hookPort));
}

INSTANTIATE_TEST_SUITE_P(Tokens, AlertHookToken,
                         ::testing::Values(BadToken{.name = "NoCredential", .token = nullptr},
                                           BadToken{.name = "Empty", .token = ""},
                                           BadToken{.name = "OnlyALineEnd", .token = "\n"},
                                           BadToken{.name = "TooShort", .token = "abc123\n"},
                                           BadToken{.name = "WithAQuote", .token = "k0rvane-test-token'}}-6f1c2a9e\n"},
                                           BadToken{.name = "WithABlank", .token = "k0rvane test token 6f1c2a9e\n"}),
                         alarmtest::rowName);

// ---- The unit, as systemd reads it ----

TEST(AlertHookUnit, SystemdAcceptsItAndRatesItsSandbox)
{
    if (!QFileInfo(alarmtest::kSystemdAnalyze).isExecutable())
        GTEST_SKIP() << "systemd-analyze is not installed (Debian: systemd)";
    QTemporaryDir dir;
    const QString unit = QDir(dir.path()).filePath(QStringLiteral("korvane-alarm-hook.service"));
    // The script must be there for systemd to accept the unit: the source's.
    writeFile(unit,
              adapted(QStringLiteral("korvane-alarm-hook.service.example"),
                      {{"ExecStart=/opt/korvane-alarm/alarm-hook ",
                        "ExecStart=" + QFile::encodeName(kPackaging) + "/alarm-hook "}}),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    const alarmtest::UnitCheck check = alarmtest::checkUnit(unit);
    EXPECT_EQ(check.verify.exitCode, 0) << check.verify.errText().toStdString();
    EXPECT_EQ(check.verify.errText().trimmed().toStdString(), "");
    ASSERT_TRUE(check.exposure) << check.security.out.toStdString() << check.security.errText().toStdString();
    // 0 is sealed, 10 wide open; systemd calls up to 3.9 "OK".
    EXPECT_LE(*check.exposure, 2.0) << check.security.out.toStdString();
}

// The guides' recipe names what the tested examples use: the token file of the
// unit and of the receiver, the hook's address, the label of the route.
TEST(AlertHookGuides, BothGuidesGiveTheExamplesOwnNamesAndPlaces)
{
    const QString credential = unitValue(QStringLiteral("LoadCredential")).section(QLatin1Char(':'), 1);
    const QString receiver = QString::fromUtf8(readAll(kPackaging + QStringLiteral("/alertmanager.yml.example")));
    ASSERT_TRUE(receiver.contains(QStringLiteral("credentials_file: ") + credential));
    const QRegularExpressionMatch url = QRegularExpression(QStringLiteral("url: (http://\\S+)")).match(receiver);
    ASSERT_TRUE(url.hasMatch());
    for (const char *name : {"GUIDE.en.txt", "GUIDE.zh_CN.txt"}) {
        const QString guide = QString::fromUtf8(readAll(kPackaging + QLatin1Char('/') + QString::fromLatin1(name)));
        for (const QString &part :
             {credential, url.captured(1), QStringLiteral("/usr/share/doc/korvane-alarm/examples/alarm-hook.yaml"),
              QStringLiteral("/usr/share/doc/korvane-alarm/examples/korvane-alarm-hook.service"),
              QStringLiteral("/usr/share/doc/korvane-alarm/examples/alertmanager.yml"),
              QStringLiteral("alarm=\"hall\""), QStringLiteral("/opt/korvane-alarm/alarms/hall/"),
              QStringLiteral("sudo systemctl try-restart korvane-alarm-hook"), QStringLiteral("-ip 127.0.0.1"),
              QStringLiteral("systemd-run --on-active=10min --unit=korvane-alarm-off /opt/korvane-alarm/quorrath"),
              QStringLiteral("/opt/korvane-alarm/alarms/light/brimvale")})
            EXPECT_TRUE(guide.contains(part)) << name << ": " << part.toStdString();
    }
}

// The command lines of a guide's recipe: the indented lines of the first
// block after `from`, then of the block after that, each trimmed.
std::vector<QStringList> recipeBlocks(const QString &guide, const QString &from, int count)
{
    std::vector<QStringList> blocks;
    const qsizetype at = guide.indexOf(from);
    if (at < 0)
        return blocks;
    QStringList block;
    for (const QString &line : guide.mid(at).split(QLatin1Char('\n')).mid(1)) {
        if (line.startsWith(QStringLiteral("       "))) {
            block.push_back(line.trimmed());
        } else if (!block.isEmpty()) {
            blocks.push_back(block);
            block.clear();
            if (static_cast<int>(blocks.size()) == count)
                break;
        }
    }
    return blocks;
}

// The guides' second alarm for "light, no sound", made by the guide's own
// lines with the built alarm-fleet in a package root of the test's (its
// /opt/... for the guide's): the timers' light-only brimvale switches the
// sounder off and leaves the light on, on the default's port.
TEST_F(AlertHook, TheGuidesLightOnlyFolderStopsTheSounderAndKeepsTheLight)
{
    if (!operatorsAvailable())
        GTEST_SKIP() << "alarm-fleet add needs root and the operators fixture";
    const QString heading = QStringLiteral("A sounder that stops while the light stays on");
    const std::vector<QStringList> en =
        recipeBlocks(QString::fromUtf8(readAll(kPackaging + QStringLiteral("/GUIDE.en.txt"))), heading, 2);
    ASSERT_EQ(en.size(), 2u);
    const QStringList &made = en[0];
    const QStringList &timers = en[1];
    ASSERT_EQ(made.size(), 2) << made.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(timers.size(), 3) << timers.join(QLatin1Char('\n')).toStdString();
    const QString zh = QString::fromUtf8(readAll(kPackaging + QStringLiteral("/GUIDE.zh_CN.txt")));
    for (const QString &line : made + timers)
        EXPECT_TRUE(zh.contains(QStringLiteral("       ") + line + QLatin1Char('\n'))) << line.toStdString();
    const QRegularExpression unit(QStringLiteral("--unit=korvane-alarm-quiet (/\\S+/brimvale) "));
    const QRegularExpressionMatch quiet = unit.match(timers[1]);
    ASSERT_TRUE(quiet.hasMatch()) << timers[1].toStdString();
    ASSERT_TRUE(timers[0].startsWith(QStringLiteral("/opt/korvane-alarm/brimvale "))) << timers[0].toStdString();

    // A package root as the package lays it out: the programs, the pieces and
    // the hook, the template, the settings folder of group dialout and the
    // Set.ini link; COM1 leads to the test's device.
    const QString root = QDir(m_work.path()).filePath(QStringLiteral("root"));
    const QString package = root + QStringLiteral("/opt/korvane-alarm");
    const QString data = root + QStringLiteral("/var/opt/korvane-alarm");
    for (const QString &dir : {package, data, root + QStringLiteral("/usr/share/korvane-alarm"),
                               root + QStringLiteral("/var/backups"), m_work.path() + QStringLiteral("/by-id")})
        ASSERT_TRUE(QDir().mkpath(dir)) << dir.toStdString();
    for (const char *name :
         {"brimvale", "quorrath", "tessaly", "korvane-alarm-box.so", "korvane-remote-line.so", "alarm-hook"}) {
        const QString built = QLatin1String(name) == QLatin1String("alarm-hook")
                                  ? kPackaging + QStringLiteral("/alarm-hook")
                                  : QStringLiteral(ALARM_BIN_DIR "/") + QLatin1String(name);
        const QString copy = package + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(QFile::copy(built, copy)) << name;
        ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0755), 0) << name;
    }
    const QString settings = data + QStringLiteral("/Set.ini");
    writeFile(root + QStringLiteral("/usr/share/korvane-alarm/Set.ini"), standardSetIni(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    writeFile(settings, standardSetIni(QStringLiteral("COM1"), 9600, 1, 1),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther);
    const gid_t dialout = static_cast<gid_t>(gidOf(QStringLiteral("dialout")));
    for (const QString &path : {data, settings})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, dialout), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 02775), 0);
    ASSERT_TRUE(QFile::link(settings, package + QStringLiteral("/Set.ini")));
    ASSERT_TRUE(QFile::link(m_device->slavePath(), package + QStringLiteral("/COM1")));

    // The guide's lines as root, but for sudo, the package root and the
    // built tool.
    const QString fleet = QStringLiteral("'" ALARM_BIN_DIR "/alarm-fleet' --root '%1' ").arg(root);
    QStringList script;
    for (QString line : made) {
        line.remove(QRegularExpression(QStringLiteral("^sudo ")));
        line.replace(QStringLiteral("/opt/korvane-alarm"), package);
        ASSERT_TRUE(line.startsWith(QStringLiteral("alarm-fleet "))) << line.toStdString();
        script.push_back(fleet + line.mid(12));
    }
    RunOptions shell;
    shell.arguments = {QStringLiteral("-ec"), script.join(QLatin1Char('\n'))};
    shell.env[QStringLiteral("ALARM_PORT_BY_ID")] = m_work.path() + QStringLiteral("/by-id");
    const RunResult ran = runProgram(QStringLiteral("/bin/sh"), shell);
    ASSERT_EQ(ran.exitCode, 0) << ran.errText().toStdString();

    // The timers' two programs: the default's brimvale, then the light alarm's.
    QString lightOnly = quiet.captured(1);
    lightOnly.replace(QStringLiteral("/opt/korvane-alarm"), package);
    ASSERT_TRUE(QFileInfo(lightOnly).isExecutable()) << lightOnly.toStdString();
    RunOptions operatorRun;
    operatorRun.user = m_user;
    const RunResult on = runProgram(package + QStringLiteral("/brimvale"), operatorRun);
    EXPECT_EQ(on.exitCode, 0) << on.errText().toStdString();
    EXPECT_EQ(m_device->next(), kOn);
    const RunResult light = runProgram(lightOnly, operatorRun);
    EXPECT_EQ(light.exitCode, 0) << light.errText().toStdString();
    EXPECT_EQ(m_device->next(), kLight);
    EXPECT_EQ(m_device->unexpected(), "");
}
