#include "common/command_program.h"

#include "platform/process/process.h"
#include "platform/process/startup.h"
#include "platform/services/services.h"

int main(int argc, char **argv)
{
    // First of all: no library is taken from the program's folder.
    platform::loadLibrariesFromSystemOnly();
    platform::SystemServices services;
    platform::endProgram(common::runCommandProgram(services, argc, argv, common::CommandKind::Stop));
}
