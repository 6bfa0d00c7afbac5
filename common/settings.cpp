#include "settings.h"

#include "conversions.h"
#include "pub_ini.h"

#include "platform/failure.h"
#include "platform/message_box.h"
#include "platform/program.h"
#include "platform/text_file.h"

namespace common {

namespace {

const QString kSection = QStringLiteral("System");

QString read(const QString &path, const char *key)
{
    return Ini_Read(path, kSection, QString::fromLatin1(key));
}

// A value the stop program reads but never uses: one that does not convert
// leaves it 0, so a missing or bad Sound or Light never keeps the alarm on.
std::int16_t toInt16OrZero(const QString &text)
{
    try {
        return toInt16(text);
    } catch (const platform::Failure &) {
        return 0;
    }
}

} // namespace

QString settingsPath()
{
    return platform::programFolder() + QStringLiteral("/Set.ini");
}

bool settingsFileFound(const QString &path)
{
    if (platform::fileExists(path))
        return true;
    platform::messageBox(QStringLiteral("    对不起，未找到配置文件，请与开发商联系！    "),
                         platform::box_style::OkError, QStringLiteral("系统出错！"));
    return false;
}

Settings readSettings(const QString &path, SettingsReader reader)
{
    const platform::PinnedFile oneVersion(path);
    Settings settings;
    SystemSettings &s = settings.system;
    s.Com = read(path, "Com");
    s.Bps = toInt32(read(path, "Bps"));
    if (reader == SettingsReader::StopProgram) {
        s.Sound = toInt16OrZero(read(path, "Sound"));
        s.Light = toInt16OrZero(read(path, "Light"));
        return settings;
    }
    s.Sound = toInt16(read(path, "Sound"));
    s.Light = toInt16(read(path, "Light"));
    if (reader == SettingsReader::SetupTool) {
        settings.WorkTime = toDouble(read(path, "WorkTime"));
        settings.Shutup = read(path, "Shutup");
    }
    return settings;
}

} // namespace common
