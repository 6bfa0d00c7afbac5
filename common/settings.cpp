/*
 * Finds Set.ini and turns its texts into typed settings, as many as the calling program needs. A
 * load takes settingsPath, then settingsFileFound, then readSettings, which does not make the file
 * test itself.
 */
#include "settings.h"

#include "conversions.h"
#include "pub_ini.h"

#include "platform/failure/failure.h"
#include "platform/files/file_exists.h"
#include "platform/files/text_file.h"

namespace common {

namespace {

platform::Text read(platform::Services &services, const platform::Text &path, platform::TextView key)
{
    return Ini_Read(services, path, settings_key::Section, key);
}

// A value the stop program reads but never uses: one that does not convert
// leaves it 0, so a missing or bad Sound or Light never keeps the alarm on.
std::int16_t toInt16OrZero(platform::TextView text)
{
    // Both "abc" (type mismatch) and "40000" (overflow) give 0. Only the conversion is covered:
    // the caller reads the text before this call, so a failure of the read itself still gets out.
    try {
        return toInt16(text);
    } catch (const platform::Failure &) {
        return 0;
    }
}

} // namespace

platform::Text settingsPath(const platform::Services &services)
{
    return services.programFolder() + u"/Set.ini";
}

bool settingsFileFound(platform::Services &services, const platform::Text &path)
{
    if (platform::fileExists(path))
        return true;
    services.messageBox(u"    对不起，未找到配置文件，请与开发商联系！    ", platform::box_style::OkError,
                        u"系统出错！");
    return false;
}

Settings readSettings(platform::Services &services, const platform::Text &path, SettingsReader reader)
{
    // Must stay a named local: a temporary would end the pin before the first read.
    const platform::PinnedFile oneVersion(path);
    Settings settings;
    SystemSettings &s = settings.system;
    s.Com = read(services, path, settings_key::Com);
    // 32 bits, because a rate such as 115200 exceeds the 32767 of an Int16. A bad Bps throws for
    // the stop program too.
    s.Bps = toInt32(read(services, path, settings_key::Bps));
    if (reader == SettingsReader::StopProgram) {
        s.Sound = toInt16OrZero(read(services, path, settings_key::Sound));
        s.Light = toInt16OrZero(read(services, path, settings_key::Light));
        return settings;
    }
    s.Sound = toInt16(read(services, path, settings_key::Sound));
    s.Light = toInt16(read(services, path, settings_key::Light));
    if (reader == SettingsReader::SetupTool) {
        settings.WorkTime = toDouble(read(services, path, settings_key::WorkTime));
        settings.Shutup = read(services, path, settings_key::Shutup);
    }
    return settings;
}

} // namespace common
