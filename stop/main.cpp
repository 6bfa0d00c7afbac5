/*
 * Hands the embedded toolkit module to the platform before running the shared command program for
 * Stop and ending with its result.
 */
#include "common/command_program.h"

#include "platform/toolkit_embed.h"
#include "platform/toolkit_module.h"
#include "platform/program.h"

int main(int argc, char **argv)
{
    const platform::EmbeddedModule toolkit = platform::embeddedToolkitModule();
    platform::setToolkitModule(toolkit.data, toolkit.size);
    platform::endProgram(common::runCommandProgram(argc, argv, common::CommandKind::Stop));
}
