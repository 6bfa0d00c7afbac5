#include "common/command_program.h"

#include "platform/process/process.h"

// On Windows the boxes and the code page are the system's own: there is no
// toolkit to carry.
int main(int argc, char **argv)
{
    platform::endProgram(common::runCommandProgram(argc, argv, common::CommandKind::Start));
}
