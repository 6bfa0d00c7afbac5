#pragma once

#include "fleet.h"

#include "platform/services/services.h"

#include <optional>
#include <string>
#include <vector>

// An alarm's settings without a screen: what Tessaly's window can choose,
// saved as Tessaly saves them.
namespace fleet {

struct SettingChange
{
    std::string key; // Com, Bps, Sound, Light
    std::string value;
};

// The six keys of section System as the programs read them, in their order;
// a key the reader cannot find has no value.
struct KeyReading
{
    std::string key;
    std::optional<std::string> value;
};
std::vector<KeyReading> readKeys(const std::string &setIni);

// Whether the window could make these changes of the settings that `current`
// holds: Com one of its ports, Bps one of its rates, and a (Light, Sound) pair
// of the frame table that its options can form (sound 2 only kept, never
// chosen; never neither light nor sound). The reason, in Chinese and
// English, when not; nothing when they may be saved.
std::optional<std::string> refusal(const std::vector<KeyReading> &current, const std::vector<SettingChange> &changes);

// Checks the changes and saves them in one save of the alarm's Set.ini,
// through its link (the settings save of the programs), and leaves the save's
// line in the system log of `services`.
Outcome setSettings(platform::Services &services, const Layout &layout, std::string_view name,
                    const std::vector<SettingChange> &changes);

} // namespace fleet
