#pragma once

#include "platform/process/toolkit_abi.h"

#include <cstddef>

namespace platform {

// The toolkit modules that a command program carries (toolkit_embed.h). The
// programs start without the toolkit and load a part of it only when it is
// needed: Core (Qt Core alone) for the display probe, Gui (the windowing libraries) for a box on screen.
enum class ToolkitPart { Core, Gui };
void setToolkitModule(ToolkitPart part, const unsigned char *data, std::size_t size);
// An entry of a module, loading it on first use; nullptr when there is no
// such module or it cannot be loaded.
void *toolkitSymbol(ToolkitPart part, const char *name);

} // namespace platform
