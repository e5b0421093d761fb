/*
 * Writes the output either to a stdio file or, when `memory` is set, to a byte vector, which takes
 * priority over the file. Every failure sets the sticky `failed` flag, so each later call returns
 * false at once. Appends go to the end, and patches overwrite earlier bytes and then return to the
 * end.
 */
#include "mkv/output_file.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/gathered_write.h"

namespace tandrel {
namespace {

bool Fail(OutputFile& out) {
  out.failed = true;
  return false;
}

bool WriteToMemory(OutputFile& out, uint64_t offset, std::span<const uint8_t> bytes) {
  std::vector<uint8_t>& memory = *out.memory;
  // Room left before `fail_beyond`. For example, with `fail_beyond` 100, offset 90 and 20 bytes,
  // only 10 are copied and the write fails.
  const uint64_t room = offset < out.fail_beyond ? out.fail_beyond - offset : 0;
  const std::span<const uint8_t> fits = bytes.first(std::min<uint64_t>(bytes.size(), room));
  if (offset + fits.size() > memory.size()) memory.resize(offset + fits.size());
  std::copy(fits.begin(), fits.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset));
  // The bytes that fit stay written even when the call fails, as on a full disk.
  return fits.size() == bytes.size() || Fail(out);
}

}  // namespace

bool WriteOutput(OutputFile& out, std::span<const uint8_t> bytes) {
  if (out.failed) return false;
  if (bytes.empty()) return true;  // an empty piece may have no storage at all
  if (out.memory != nullptr) return WriteToMemory(out, out.memory->size(), bytes);
  if (out.file == nullptr) return Fail(out);
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.file) != bytes.size()) return Fail(out);
  return true;
}

bool WriteOutputPieces(OutputFile& out, std::span<const uint8_t> head,
                       std::span<const std::span<const uint8_t>> pieces) {
  if (out.failed) return false;
  if (out.memory != nullptr) {
    if (!WriteOutput(out, head)) return false;
    for (const auto piece : pieces) {
      if (!WriteOutput(out, piece)) return false;
    }
    return true;
  }
  if (out.file == nullptr) return Fail(out);
  const platform::GatheredWrite written = platform::WriteGathered(out.file, head, pieces);
  if (written == platform::GatheredWrite::Done) return true;
  // Marks an input piece that could not be read, so the caller can tell that apart from a failure
  // of the file itself.
  out.piece_unreadable = written == platform::GatheredWrite::PieceUnreadable;
  return Fail(out);
}

bool PatchOutput(OutputFile& out, uint64_t offset, std::span<const uint8_t> bytes) {
  if (out.failed) return false;
  if (out.memory != nullptr) {
    // A patch must lie inside bytes already written. It never grows the memory file.
    if (offset + bytes.size() > out.memory->size()) return Fail(out);
    return WriteToMemory(out, offset, bytes);
  }
  if (out.file == nullptr) return Fail(out);
  if (!platform::SeekTo(out.file, offset)) return Fail(out);
  if (!WriteOutput(out, bytes)) return false;
  // Seeking back to the end lets the next append go after everything written so far, not after the
  // patched bytes.
  if (!platform::SeekToEnd(out.file)) return Fail(out);
  return true;
}

bool CloseOutput(OutputFile& out) {
  if (out.file != nullptr) {
    const bool flushed = std::fflush(out.file) == 0;
    const bool closed = std::fclose(out.file) == 0;
    out.file = nullptr;
    // Both the flush and the close are always attempted, and `file` is cleared either way.
    if (!flushed || !closed) out.failed = true;
  }
  return !out.failed;
}

}  // namespace tandrel
