#include "common/command_program.h"

#include "platform/process/process.h"
#include "platform/services/services.h"

int main(int argc, char **argv)
{
    platform::SystemServices services;
    platform::endProgram(common::runCommandProgram(services, argc, argv, common::CommandKind::Stop));
}
