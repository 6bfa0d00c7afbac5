#include "common/command_program.h"

#include "platform/process/toolkit_embed.h"
#include "platform/process/process.h"

int main(int argc, char **argv)
{
    for (const auto part : {platform::ToolkitPart::Core, platform::ToolkitPart::Gui}) {
        const platform::EmbeddedModule module = platform::embeddedToolkitModule(part);
        platform::setToolkitModule(part, module.data, module.size);
    }
    platform::endProgram(common::runCommandProgram(argc, argv, common::CommandKind::Start));
}
