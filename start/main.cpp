/*
 * Ends the process with what the shared command program returns for Start.
 */
#include "common/command_program.h"

#include "platform/process/process.h"

int main(int argc, char **argv)
{
    platform::endProgram(common::runCommandProgram(argc, argv, common::CommandKind::Start));
}
