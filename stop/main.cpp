#include "common/command_program.h"

int main(int argc, char **argv)
{
    return common::runCommandProgram(argc, argv, common::CommandKind::Stop);
}
