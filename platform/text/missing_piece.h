#pragma once

#include "platform/text/text.h"

#include <stdexcept>
#include <string>

namespace platform {

// A piece of the system that a program needs cannot be had: a conversion or a
// locale of the C library. No Failure, so that no handler of a step (which
// would say "section not found") takes it for a fault of the settings; the
// program ends with the untrapped report, which names the piece.
class MissingPiece : public std::runtime_error
{
public:
    // `piece` says what is missing, in the system's language; `detail` why
    // (the system's error), UTF-8.
    MissingPiece(Text piece, const std::string &detail);

    const Text &piece() const noexcept { return m_piece; }

private:
    Text m_piece;
};

} // namespace platform
