/*
 * Changes only the speed part of the line settings and answers with what a second read reports,
 * since the driver may round the rate.
 */
#include "platform/serial/serial_rate_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

std::int32_t setCustomBaudRate(int fd, std::int32_t rate)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // BOTHER makes the kernel take c_ospeed and c_ispeed as plain numbers.
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = static_cast<speed_t>(rate);
    t.c_ispeed = static_cast<speed_t>(rate);
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return 0;
    termios2 kept{};
    if (::ioctl(fd, TCGETS2, &kept) != 0)
        return 0;
    return static_cast<std::int32_t>(kept.c_ospeed);
}

} // namespace platform
