#pragma once

#include <optional>
#include <string>
#include <vector>

namespace alarmmqtt {

// One alarm of the fleet: its name and its program folder, which holds its
// brimvale, quorrath and tessaly.
struct Alarm
{
    std::string name;
    std::string folder;    // as configured: FLEET, or FLEET/alarms/NAME
    std::string canonical; // the same with links resolved, as the programs name it in their log lines
};

// The alarms of the fleet folder: `default` (the folder itself) and every
// alarms/NAME/ with a valid NAME, each only while its brimvale and quorrath are
// there. Sorted by name.
std::vector<Alarm> scanFleet(const std::string &fleet);

// The alarm whose program folder is `folder` (a log line's), if any.
const Alarm *alarmOfFolder(const std::vector<Alarm> &alarms, const std::string &folder);

} // namespace alarmmqtt
