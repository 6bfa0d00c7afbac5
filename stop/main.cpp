#include "common/command_program.h"

#include "platform/box_module.h"
#include "platform/message_box.h"

int main(int argc, char **argv)
{
    const platform::EmbeddedModule boxes = platform::embeddedBoxModule();
    platform::setBoxModule(boxes.data, boxes.size);
    return common::runCommandProgram(argc, argv, common::CommandKind::Stop);
}
