// The guides give the remote recipe that the remote line test runs: the same
// ser2net files, Debian 12's place for them, the commands that make COMn.
#include "support/test_files.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const QString kPackaging = QStringLiteral(ALARM_SOURCE_DIR "/packaging");

using alarmtest::readAll;

// The example's YAML without its comments.
QStringList yamlLines(const char *example)
{
    QStringList lines;
    for (const QByteArray &line : readAll(kPackaging + QLatin1Char('/') + QLatin1String(example)).split('\n'))
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith('#'))
            lines.push_back(QString::fromUtf8(line));
    return lines;
}

QString guide(const char *name)
{
    return QString::fromUtf8(readAll(kPackaging + QLatin1Char('/') + QLatin1String(name)));
}

const char *const kGuides[] = {"GUIDE.en.txt", "GUIDE.zh_CN.txt"};
const char *const kExamples[] = {"ser2net.yaml.example", "ser2net-tls.yaml.example"};

} // namespace

TEST(RemoteExamples, ServeOneClientAtATimeOnlyToTheAlarmsMachinesOnOneAddress)
{
    for (const char *example : kExamples) {
        const QStringList yaml = yamlLines(example);
        ASSERT_GE(yaml.size(), 6) << example;
        EXPECT_TRUE(yaml.contains(QStringLiteral("      kickolduser: false"))) << example;
        EXPECT_TRUE(yaml.contains(QStringLiteral("      max-connections: 1"))) << example;
        EXPECT_TRUE(yaml.filter(QStringLiteral("      remaddr: ")).size() == 1) << example;
        const QStringList accepter = yaml.filter(QStringLiteral("    accepter: telnet(rfc2217),"));
        ASSERT_EQ(accepter.size(), 1) << example;
        // Bound to one address, not every address of the machine.
        EXPECT_TRUE(accepter.front().contains(QStringLiteral(",tcp,192.0.2.20,"))) << example;
        EXPECT_TRUE(yaml.filter(QStringLiteral("kickolduser: true")).isEmpty()) << example;
    }
    const QStringList tls = yamlLines("ser2net-tls.yaml.example");
    EXPECT_EQ(tls.filter(QStringLiteral(",clientauth),")).size(), 1);
    EXPECT_TRUE(tls.contains(QStringLiteral("      allowed-users: korvane-alarm")));
}

TEST(RemoteGuides, BothGiveTheTestedFilesAtDebiansPlaceAndTheCommandsThatMakeCom2)
{
    for (const char *name : kGuides) {
        const QString text = guide(name);
        for (const char *example : kExamples) {
            // The example's lines, in order, indented as one block.
            EXPECT_TRUE(text.contains(QStringLiteral("       ") + yamlLines(example).join(QStringLiteral("\n       ")) +
                                      QLatin1Char('\n')))
                << name << ": " << example;
        }
        for (const char *part :
             {"/etc/ser2net.yaml", "sudo systemctl restart ser2net",
              "sudo /opt/korvane-alarm/alarm-port link 2 rfc2217://192.0.2.20:3002",
              "alarm-port link 2 tcp://192.0.2.20:3002",
              "alarm-port link 2 'rfc2217+tls://192.0.2.20:3003?ca=/etc/korvane-alarm-tls/ser2net.crt&cert=/etc/"
              "korvane-alarm-tls/client.crt&key=/etc/korvane-alarm-tls/client.key'",
              "sudo openssl rehash /etc/ser2net/korvane/auth/korvane-alarm/allowed_certs",
              "sudo chmod 0640 /etc/korvane-alarm-tls/client.key", "/usr/share/doc/korvane-alarm/examples/ser2net.yaml",
              "/usr/share/doc/korvane-alarm/examples/ser2net-tls.yaml", "8002", "8005", "8012", "alarm-port list",
              "alarm-port link 1 /dev/ttyUSB0", "/dev/serial/by-id/", "SYMLINK+=\"korvane-alarm\""})
            EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << name << ": " << part;
        // Neither the place Debian's ser2net does not read nor the service that went.
        for (const char *gone : {"/etc/ser2net/ser2net.yaml", "korvane-alarm-link", "socat", "link-COM",
                                 "install -d -o root -g dialout -m 2775 /etc/korvane-alarm-tls"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(gone))) << name << ": " << gone;
    }
}

// A folder in /etc that the group may write lets a member replace what root's
// services read there (the hook, a ser2net or TLS file): no recipe makes one.
TEST(RemoteGuides, NoRecipeMakesAFolderInEtcThatTheGroupMayWrite)
{
    const QRegularExpression groupFolderInEtc(QStringLiteral("install -d[^\\n]*-m 2?77[05] /etc/"));
    for (const char *name : kGuides) {
        const QString text = guide(name);
        const QRegularExpressionMatch found = groupFolderInEtc.match(text);
        EXPECT_FALSE(found.hasMatch()) << name << ": " << found.captured().toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("install -d -o root -g dialout -m 2775 /var/local/korvane-alarm")))
            << name;
    }
}
