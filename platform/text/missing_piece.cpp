#include "platform/text/missing_piece.h"

#include <utility>

namespace platform {

MissingPiece::MissingPiece(Text piece, const std::string &detail)
    : std::runtime_error(toUtf8(piece) + (detail.empty() ? "" : ": " + detail)), m_piece(std::move(piece))
{
}

} // namespace platform
