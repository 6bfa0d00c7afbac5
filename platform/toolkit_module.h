#pragma once

#include "toolkit_abi.h"

#include <cstddef>

namespace platform {

// The toolkit module that a command program carries (toolkit_embed.h): boxes on
// screen, the display probe and the code page's tables. The programs start
// without the toolkit and load it from here only when one of these is needed.
void setToolkitModule(const unsigned char *data, std::size_t size);
// An entry of the module, loading it on first use; nullptr when there is no
// module or it cannot be loaded.
void *toolkitSymbol(const char *name);

// The toolkit's conversions: set by a program that links the toolkit (the
// setup tool, the tests); otherwise taken from the module.
void setTextCall(AlarmText call);
AlarmText textCall();

} // namespace platform
