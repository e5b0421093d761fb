// The writer's own use of its output: the first failure is kept, and every
// later write fails at once.
#pragma once

#include <span>

#include "mkv/mkv_writer.h"

namespace tandrel::mkv_io {

inline bool Failed(MkvWriter& writer, MkvError error) {
  if (writer.error == MkvError::None) writer.error = error;
  return false;
}

inline bool Write(MkvWriter& writer, std::span<const uint8_t> bytes) {
  if (writer.error != MkvError::None) return false;
  return WriteOutput(writer.out, bytes) || Failed(writer, MkvError::WriteFailed);
}

inline bool WritePieces(MkvWriter& writer, std::span<const uint8_t> head,
                        std::span<const std::span<const uint8_t>> pieces) {
  if (writer.error != MkvError::None) return false;
  if (WriteOutputPieces(writer.out, head, pieces)) return true;
  return Failed(writer,
                writer.out.piece_unreadable ? MkvError::PieceUnreadable : MkvError::WriteFailed);
}

inline bool Patch(MkvWriter& writer, uint64_t offset, std::span<const uint8_t> bytes) {
  if (writer.error != MkvError::None) return false;
  return PatchOutput(writer.out, offset, bytes) || Failed(writer, MkvError::WriteFailed);
}

}  // namespace tandrel::mkv_io
