#include "platform/process/process_system.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace platform::detail {

void prepareSystemProcess()
{
    // A closed standard error or a file-size limit must give a failed write,
    // not a death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP keep their default action: all that a run
    // holds (the port's flock, the instance lock) the kernel drops with the
    // process, so ending at once is a clean end and a handler adds nothing.
}

void keepStandardStreams()
{
    // A program started with standard input, output or error closed must not
    // find its port or a file on that number, or a box line could go to the
    // alarm: the closed ones are kept by /dev/null. (The application object
    // used to take such a number by chance with a descriptor of its own.)
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) < 0)
            break;
    }
}

} // namespace platform::detail
