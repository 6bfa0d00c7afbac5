#include "common/command_program.h"

#include "platform/box_module.h"
#include "platform/message_box.h"
#include "platform/program.h"

int main(int argc, char **argv)
{
    const platform::EmbeddedModule boxes = platform::embeddedBoxModule();
    platform::setBoxModule(boxes.data, boxes.size);
    platform::endProgram(common::runCommandProgram(argc, argv, common::CommandKind::Start));
}
