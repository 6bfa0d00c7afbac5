#pragma once

#include "platform/services/services.h"
#include "platform/text/text.h"

#include <cstdint>

namespace common {

// The section of Set.ini that the programs use, and its keys, as spelled there.
namespace settings_key {
inline constexpr platform::TextView Section = u"System";
inline constexpr platform::TextView Com = u"Com";
inline constexpr platform::TextView Bps = u"Bps";
inline constexpr platform::TextView Sound = u"Sound";
inline constexpr platform::TextView Light = u"Light";
inline constexpr platform::TextView WorkTime = u"WorkTime";
inline constexpr platform::TextView Shutup = u"Shutup";
} // namespace settings_key

// The four values that all three programs read from section System.
struct SystemSettings
{
    platform::Text Com;     // the port name, as read (untrimmed)
    std::int32_t Bps = 0;   // the baud rate
    std::int16_t Sound = 0; // 0 no sound, 1 sound 1, 2 sound 2
    std::int16_t Light = 0; // 0 no light, 1 light
};

// What the setup tool reads besides them.
struct Settings
{
    SystemSettings system;
    double WorkTime = 0;
    platform::Text Shutup;
};

enum class SettingsReader {
    StartProgram, // the four values
    StopProgram,  // the four values; Sound and Light are read but not needed
    SetupTool,    // the four values, then WorkTime and Shutup
};

// Set.ini in the program folder.
platform::Text settingsPath(const platform::Services &services);

// The file test of every load step: false, after the box that says so, when
// there is no Set.ini at `path`.
bool settingsFileFound(platform::Services &services, const platform::Text &path);

// Reads the settings one key at a time through Ini_Read, in the order the
// programs have always read them, each converted right after its read, and
// all from one reading of the file (platform::PinnedFile), so a save or a
// rewrite in place meanwhile never mixes two versions. A failed conversion is thrown as platform::Failure, before the
// keys after it are read; the stop program keeps a Sound or Light that does
// not convert as 0, since it sends the all-off frame whatever they hold.
Settings readSettings(platform::Services &services, const platform::Text &path, SettingsReader reader);

} // namespace common
