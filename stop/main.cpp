#include "common/command_program.h"

#include "platform/process/process.h"
#include "platform/process/startup.h"

int main(int argc, char **argv)
{
    platform::loadLibrariesFromSystemOnly();
    platform::endProgram(common::runCommandProgram(argc, argv, common::CommandKind::Stop));
}
