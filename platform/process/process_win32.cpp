#include "platform/process/process_system.h"

namespace platform::detail {

// Windows sends no signal for a failed write, and the handles of its files
// and ports never take the numbers of the standard streams: nothing to do.
void prepareSystemProcess() {}

void keepStandardStreams() {}

} // namespace platform::detail
