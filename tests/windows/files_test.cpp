// What Wine cannot show, checked on the files themselves: the manifest that
// the loader of real Windows reads from each program (common controls 6, DPI
// awareness, the execution level), the DLLs in each import table, the version
// information, the icon and the event messages as resources; the rights that
// the installer gives the folder on NTFS (its script) and the guide's commands
// for the zip. Reads the cross build's files; runs nothing under Wine.
#include "pe_file.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "program_run.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using alarmtest::PeFile;
using alarmtest::PeResource;
namespace pe_resource = alarmtest::pe_resource;

struct Program
{
    const char *file;  // brimvale
    const char *title; // Brimvale
};
constexpr Program kPrograms[] = {{"brimvale", "Brimvale"}, {"quorrath", "Quorrath"}, {"tessaly", "Tessaly"}};

QString builtProgram(const char *name)
{
    return QString::fromLocal8Bit(qgetenv("ALARM_WINDOWS_BIN")) + QLatin1Char('/') + QString::fromLatin1(name) +
           QStringLiteral(".exe");
}

QString source(const char *path)
{
    return QStringLiteral(ALARM_SOURCE_DIR "/") + QString::fromLatin1(path);
}

using alarmtest::readAll;

// What the manifest says, by element (namespace and name) and attribute.
struct Manifest
{
    bool wellFormed = false;
    QString rootNamespace;
    std::vector<std::map<QString, QString>> dependencies; // the assemblyIdentity of each dependentAssembly
    std::map<QString, QString> executionLevel;
    QString executionLevelNamespace;
    QString dpiAware, dpiAwareness;
    int supportedOs = 0;
};

Manifest readManifest(const QByteArray &xml)
{
    Manifest m;
    QXmlStreamReader r(xml);
    QStringList path;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const QString name = r.name().toString();
            if (path.isEmpty())
                m.rootNamespace = r.namespaceUri().toString();
            if (name == QStringLiteral("assemblyIdentity") && path.endsWith(QStringLiteral("dependentAssembly"))) {
                std::map<QString, QString> identity;
                for (const QXmlStreamAttribute &a : r.attributes())
                    identity[a.name().toString()] = a.value().toString();
                m.dependencies.push_back(identity);
            } else if (name == QStringLiteral("requestedExecutionLevel")) {
                m.executionLevelNamespace = r.namespaceUri().toString();
                for (const QXmlStreamAttribute &a : r.attributes())
                    m.executionLevel[a.name().toString()] = a.value().toString();
            } else if (name == QStringLiteral("supportedOS")) {
                ++m.supportedOs;
            } else if (name == QStringLiteral("dpiAware") &&
                       r.namespaceUri() == QStringLiteral("http://schemas.microsoft.com/SMI/2005/WindowsSettings")) {
                m.dpiAware = r.readElementText().trimmed();
                continue;
            } else if (name == QStringLiteral("dpiAwareness") &&
                       r.namespaceUri() == QStringLiteral("http://schemas.microsoft.com/SMI/2016/WindowsSettings")) {
                m.dpiAwareness = r.readElementText().trimmed();
                continue;
            }
            path << name;
        } else if (r.isEndElement()) {
            path.removeLast();
        }
    }
    m.wellFormed = !r.hasError();
    return m;
}

bool dependsOnCommonControls6(const Manifest &m)
{
    for (const auto &identity : m.dependencies) {
        const auto at = [&](const char *key) {
            const auto it = identity.find(QString::fromLatin1(key));
            return it == identity.end() ? QString() : it->second;
        };
        if (at("name") == QStringLiteral("Microsoft.Windows.Common-Controls") &&
            at("version") == QStringLiteral("6.0.0.0") && at("publicKeyToken") == QStringLiteral("6595b64144ccf1df") &&
            at("type") == QStringLiteral("win32"))
            return true;
    }
    return false;
}

class ProgramFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("ALARM_WINDOWS_BIN"))
            GTEST_SKIP() << "ALARM_WINDOWS_BIN names no cross build";
    }
};

using files = ProgramFiles;

TEST_F(files, manifest_asks_common_controls_6_per_monitor_v2_dpi_and_as_invoker)
{
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.file);
        const PeFile exe(builtProgram(program.file));
        ASSERT_TRUE(exe.problem().isEmpty()) << exe.problem().toStdString();
        // One manifest, under the id the loader reads for a program (1).
        int manifests = 0;
        for (const PeResource &r : exe.resources())
            manifests += r.type == pe_resource::Manifest;
        EXPECT_EQ(manifests, 1);
        const PeResource *resource = exe.resource(pe_resource::Manifest, 1);
        ASSERT_NE(resource, nullptr);
        Manifest m = readManifest(resource->data);
        ASSERT_TRUE(m.wellFormed) << resource->data.toStdString();
        EXPECT_EQ(m.rootNamespace, QStringLiteral("urn:schemas-microsoft-com:asm.v1"));
        EXPECT_TRUE(dependsOnCommonControls6(m)) << resource->data.toStdString();
        EXPECT_EQ(m.executionLevelNamespace, QStringLiteral("urn:schemas-microsoft-com:asm.v3"));
        EXPECT_EQ(m.executionLevel[QStringLiteral("level")], QStringLiteral("asInvoker"));
        EXPECT_EQ(m.executionLevel[QStringLiteral("uiAccess")], QStringLiteral("false"));
        // PerMonitorV2 first, per monitor where Windows knows no V2; before
        // Windows 10 1607 only dpiAware counts.
        const QStringList awareness = m.dpiAwareness.split(QLatin1Char(','), Qt::SkipEmptyParts);
        ASSERT_EQ(awareness.size(), 2) << m.dpiAwareness.toStdString();
        EXPECT_EQ(awareness[0].trimmed(), QStringLiteral("PerMonitorV2"));
        EXPECT_EQ(awareness[1].trimmed(), QStringLiteral("PerMonitor"));
        EXPECT_EQ(m.dpiAware, QStringLiteral("true/pm"));
        EXPECT_GE(m.supportedOs, 1); // Windows 10's id: else the V2 awareness is not read
    }
}

// A DLL by a name the loader takes from the program's folder first would run
// whatever someone put there: the import tables name only the system's
// KnownDLLs, and comctl32, which the manifest sends to the side-by-side store.
TEST_F(files, import_tables_name_only_known_system_dlls)
{
    const QSet<QString> known = {QStringLiteral("kernel32.dll"), QStringLiteral("user32.dll"),
                                 QStringLiteral("gdi32.dll"),    QStringLiteral("advapi32.dll"),
                                 QStringLiteral("msvcrt.dll"),   QStringLiteral("ole32.dll"),
                                 QStringLiteral("shell32.dll"),  QStringLiteral("oleaut32.dll")};
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.file);
        const PeFile exe(builtProgram(program.file));
        ASSERT_TRUE(exe.problem().isEmpty()) << exe.problem().toStdString();
        const PeResource *manifest = exe.resource(pe_resource::Manifest, 1);
        const bool sideBySide = manifest && dependsOnCommonControls6(readManifest(manifest->data));
        bool setsSearch = false;
        ASSERT_FALSE(exe.imports().empty());
        for (const alarmtest::PeImport &import : exe.imports()) {
            const QString dll = import.dll.toLower();
            EXPECT_TRUE(known.contains(dll) || (dll == QStringLiteral("comctl32.dll") && sideBySide))
                << dll.toStdString();
            if (dll == QStringLiteral("kernel32.dll"))
                setsSearch = import.functions.contains(QStringLiteral("SetDefaultDllDirectories"));
        }
        // What loads by name once the program runs (the C library's
        // advapi32.dll, the system's own helpers) comes from the system folder.
        EXPECT_TRUE(setsSearch) << "no SetDefaultDllDirectories";
        for (const alarmtest::PeImport &import : exe.delayImports())
            EXPECT_TRUE(known.contains(import.dll.toLower())) << "delay-loaded " << import.dll.toStdString();
        // Address-space layout randomisation and no execution of data.
        EXPECT_EQ(exe.dllCharacteristics() & 0x0160, 0x0160) << std::hex << exe.dllCharacteristics();
        EXPECT_EQ(exe.subsystem(), 2); // a desktop program
    }
}

TEST_F(files, version_information_names_korvane_and_the_projects_version)
{
    const QStringList version = QStringLiteral(ALARM_PROJECT_VERSION).split(QLatin1Char('.'));
    ASSERT_EQ(version.size(), 3);
    ASSERT_EQ(version[0], QStringLiteral("1"));
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.file);
        const PeFile exe(builtProgram(program.file));
        const PeResource *resource = exe.resource(pe_resource::Version, 1);
        ASSERT_NE(resource, nullptr);
        const auto info = alarmtest::parseVersionInfo(resource->data);
        ASSERT_TRUE(info);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(info->fileVersion[i], version[i].toUInt());
            EXPECT_EQ(info->productVersion[i], version[i].toUInt());
        }
        EXPECT_EQ(info->table, QStringLiteral("080404b0"));
        EXPECT_EQ(info->translations, std::vector<std::uint32_t>{0x080404b0u});
        const auto string = [&](const char *key) {
            const auto it = info->strings.find(QString::fromLatin1(key));
            return it == info->strings.end() ? QStringLiteral("(none)") : it->second;
        };
        EXPECT_EQ(string("ProductName"), QStringLiteral("Korvane Alarm"));
        EXPECT_EQ(string("CompanyName"), QStringLiteral("Korvane"));
        EXPECT_EQ(string("FileVersion"), QStringLiteral(ALARM_PROJECT_VERSION));
        EXPECT_EQ(string("ProductVersion"), QStringLiteral(ALARM_PROJECT_VERSION));
        EXPECT_EQ(string("OriginalFilename"), QString::fromLatin1(program.file) + QStringLiteral(".exe"));
        // Chinese as written: Task Manager and Explorer show the description.
        EXPECT_TRUE(string("FileDescription").startsWith(QString::fromLatin1(program.title) + QLatin1Char(' ')))
            << string("FileDescription").toStdString();
        EXPECT_TRUE(string("FileDescription").contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))));
    }
}

// The committed icon is what alarm-icon-gen draws now, from the drawing the
// Linux icons and the window come from, and each program carries its images.
TEST_F(files, icon_is_the_linux_drawing_in_every_program)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath(QStringLiteral("fresh.ico"));
    alarmtest::RunOptions options;
    options.arguments = {QStringLiteral("--ico"), fresh,
                         QStringLiteral("16"),    QStringLiteral("24"),
                         QStringLiteral("32"),    QStringLiteral("48")};
    const auto made = alarmtest::runProgram(QStringLiteral(ALARM_ICON_GEN), options);
    ASSERT_EQ(made.exitCode, 0) << made.errText().toStdString();
    const QByteArray ico = readAll(source("packaging/windows/korvane-alarm.ico"));
    ASSERT_FALSE(ico.isEmpty());
    EXPECT_TRUE(ico == readAll(fresh))
        << "packaging/windows/korvane-alarm.ico is not today's drawing: alarm-icon-gen --ico "
           "packaging/windows/korvane-alarm.ico 16 24 32 48";

    // The .ico's directory: 6 bytes, then 16 per image (size, ..., length, offset).
    const auto u16 = [&](const QByteArray &b, int at) {
        return static_cast<int>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
    };
    const auto u32 = [&](const QByteArray &b, int at) { return u16(b, at) | u16(b, at + 2) << 16; };
    const int count = u16(ico, 4);
    ASSERT_EQ(count, 4);
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.file);
        const PeFile exe(builtProgram(program.file));
        // The first group is the file's icon in Explorer and on the shortcuts.
        const PeResource *group = exe.resource(pe_resource::GroupIcon);
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(u16(group->data, 4), count);
        for (int i = 0; i < count; ++i) {
            const int entry = 6 + 14 * i;
            const int size = static_cast<unsigned char>(group->data[entry]);
            EXPECT_EQ(size, static_cast<unsigned char>(ico[6 + 16 * i]));
            EXPECT_EQ(size, (QList<int>{16, 24, 32, 48}).at(i));
            const PeResource *image =
                exe.resource(pe_resource::Icon, static_cast<std::uint32_t>(u16(group->data, entry + 12)));
            ASSERT_NE(image, nullptr);
            EXPECT_TRUE(image->data == ico.mid(u32(ico, 6 + 16 * i + 12), u32(ico, 6 + 16 * i + 8))) << size;
        }
    }
}

// Event 1 of each program's message table is the line itself, so that Event
// Viewer shows it once the source is registered (the installer, the guide).
TEST_F(files, message_table_shows_the_line_as_event_1)
{
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.file);
        const PeFile exe(builtProgram(program.file));
        const PeResource *table = exe.resource(pe_resource::MessageTable, 1);
        ASSERT_NE(table, nullptr);
        const auto messages = alarmtest::parseMessageTable(table->data);
        ASSERT_EQ(messages.count(1), 1u);
        EXPECT_EQ(messages.at(1).trimmed(), QStringLiteral("%1"));
    }
}

// One icacls command: its path and each grant, principal -> rights.
struct Grants
{
    QString path;
    bool inheritanceRemoved = false;
    std::multimap<QString, QString> grants;
};

std::vector<Grants> icaclsCommands(const QString &text)
{
    std::vector<Grants> commands;
    static const QRegularExpression command(
        QStringLiteral("icacls(?:\\.exe)?\"?\\s+\"?([^\" ]+)\"?((?:\\s+[^\\s']+)+)"));
    static const QRegularExpression grant(QStringLiteral("\"?([^\":\\s]+):(\\S+?)\"?$"));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const auto found = command.match(line);
        if (!found.hasMatch() || !line.contains(QStringLiteral("/grant")))
            continue;
        Grants g;
        g.path = found.captured(1);
        const QStringList words = found.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words) {
            if (word == QStringLiteral("/inheritance:r"))
                g.inheritanceRemoved = true;
            const auto one = grant.match(word.trimmed());
            if (one.hasMatch() && !word.startsWith(QLatin1Char('/')))
                g.grants.emplace(one.captured(1), one.captured(2));
        }
        commands.push_back(g);
    }
    return commands;
}

// NTFS rights cannot be seen under Wine: the installer's script and the
// guide's commands for the zip are read instead. Every principal is a SID
// (a group's name changes with the language of Windows), local users may add
// a file to the folder but change only Set.ini, System.tmp and the saves'
// lock, and the guide
// sets what the installer sets.
TEST_F(files, installer_script_and_guide_give_users_rights_by_sid_to_add_and_save_only)
{
    const QString script = QString::fromUtf8(readAll(source("packaging/windows/installer.nsi")));
    const QString guide = QString::fromUtf8(readAll(source("packaging/windows/GUIDE.windows.en.txt")));
    const QString guideZh = QString::fromUtf8(readAll(source("packaging/windows/GUIDE.windows.zh_CN.txt")));
    const QString users = QStringLiteral("*S-1-5-32-545");
    const auto usersRights = [&](const std::vector<Grants> &commands) {
        std::map<QString, QStringList> rights; // folder, Set.ini, System.tmp -> Users' grants
        for (const Grants &g : commands) {
            const QString place = g.path.section(QLatin1Char('\\'), -1);
            for (const auto &[who, what] : g.grants) {
                if (who == users)
                    rights[place == QStringLiteral("Set.ini") || place == QStringLiteral("System.tmp") ||
                                   place == QStringLiteral("Set.ini.lock")
                               ? place
                               : QStringLiteral("folder")]
                        << what;
            }
        }
        return rights;
    };
    const std::map<QString, QStringList> expected = {
        {QStringLiteral("folder"), {QStringLiteral("(RX,WD)"), QStringLiteral("(OI)(CI)(IO)(RX)")}},
        {QStringLiteral("Set.ini"), {QStringLiteral("M")}},
        {QStringLiteral("System.tmp"), {QStringLiteral("M")}},
        {QStringLiteral("Set.ini.lock"), {QStringLiteral("M")}}};

    const std::vector<Grants> installer = icaclsCommands(QString(script).replace(QStringLiteral("${USERS}"), users));
    ASSERT_EQ(installer.size(), 4u) << script.toStdString();
    EXPECT_TRUE(installer[0].inheritanceRemoved);
    for (const Grants &g : installer) {
        for (const auto &[who, what] : g.grants)
            EXPECT_TRUE(who.startsWith(QStringLiteral("*S-1-")) || who == QStringLiteral("$3\\$4"))
                << "a principal by name: " << who.toStdString();
    }
    auto rights = usersRights(installer);
    for (auto &[place, list] : rights)
        list.sort();
    auto sorted = expected;
    for (auto &[place, list] : sorted)
        list.sort();
    EXPECT_EQ(rights, sorted);

    for (const QString *text : {&guide, &guideZh}) {
        const std::vector<Grants> byHand = icaclsCommands(*text);
        ASSERT_EQ(byHand.size(), 4u);
        EXPECT_TRUE(byHand[0].inheritanceRemoved);
        auto handRights = usersRights(byHand);
        for (auto &[place, list] : handRights)
            list.sort();
        EXPECT_EQ(handRights, sorted);
        // The same grants for everyone but the one who installed.
        std::multimap<QString, QString> installerFolder = installer[0].grants;
        installerFolder.erase(QStringLiteral("$3\\$4"));
        EXPECT_EQ(byHand[0].grants, installerFolder);
    }
}

// The guides in the zip's folder: a byte-order mark and CR LF throughout,
// so that every Notepad shows the Chinese one as Chinese.
TEST_F(files, windows_guides_are_utf8_with_bom_and_cr_lf)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("ALARM_WINDOWS_BIN")) + QStringLiteral("/../korvane-alarm/");
    for (const char *name : {"GUIDE.windows.zh_CN.txt", "GUIDE.windows.en.txt"}) {
        SCOPED_TRACE(name);
        const QByteArray text = readAll(folder + QString::fromLatin1(name));
        ASSERT_TRUE(text.startsWith("\xEF\xBB\xBF"));
        EXPECT_EQ(text.count("\n"), text.count("\r\n"));
        EXPECT_GT(text.count("\r\n"), 50);
        EXPECT_FALSE(text.contains("journalctl"));
        EXPECT_TRUE(text.contains("icacls")) << "the folder's rights by hand";
        EXPECT_TRUE(text.contains("EventLog\\Application")) << "the event source by hand";
    }
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("GUIDE.en.txt")));
}

} // namespace
