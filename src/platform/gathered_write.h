// Gathered writes: many pieces of memory put down as one run of bytes, in one
// system call where the system has one (writev), so that a block goes to the
// file from where its units lie instead of through a buffer of its own.
//
// A write may put down fewer bytes than asked (a signal, a file that reaches
// a size limit, a full disk) or be cut short by a signal before it writes
// anything. The rest is written by the calls that follow, until every byte
// is down or a call fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace tandrel::platform {

// What one call of a gathered write did.
struct WriteAttempt {
  size_t written = 0;        // bytes put down, from the front of the pieces asked for
  bool interrupted = false;  // a signal cut the call short before it wrote anything
  bool failed = false;       // the file takes no more
};

// Pieces handed to one call, well within what a writev takes on the systems
// built for (1024 on Linux and the BSDs): a block has two pieces a unit and
// a frame seldom more than a few dozen units, so that nearly every block
// goes down in one call.
inline constexpr size_t kGatherBatch = 64;

// Writes `head`, then each of `pieces`, in order, through `write_some`, which
// is handed up to kGatherBatch pieces (the first of them perhaps the rest of
// one partly written, none empty) and puts down a prefix of their bytes. An
// interrupted call is made again; a call that fails, or writes nothing when
// asked to write, ends the write: false, with the bytes before the failure
// down.
template <class WriteSome>
bool WriteAllPieces(std::span<const uint8_t> head, std::span<const std::span<const uint8_t>> pieces,
                    WriteSome&& write_some) {
  const size_t count = pieces.size() + 1;
  const auto piece_at = [&](size_t i) { return i == 0 ? head : pieces[i - 1]; };
  size_t index = 0;          // the first piece not wholly written
  size_t done_in_piece = 0;  // its bytes already written
  std::array<std::span<const uint8_t>, kGatherBatch> batch;
  for (;;) {
    while (index < count && done_in_piece == piece_at(index).size()) {
      ++index;
      done_in_piece = 0;
    }
    if (index == count) return true;
    size_t asked = 0;
    for (size_t i = index; i < count && asked < kGatherBatch; ++i) {
      const std::span<const uint8_t> piece = piece_at(i).subspan(i == index ? done_in_piece : 0);
      if (!piece.empty()) batch[asked++] = piece;
    }
    const WriteAttempt attempt =
        write_some(std::span<const std::span<const uint8_t>>(batch.data(), asked));
    if (attempt.failed) return false;
    if (attempt.interrupted) continue;
    if (attempt.written == 0) return false;
    for (size_t left = attempt.written; left > 0 && index < count;) {
      const size_t in_piece = piece_at(index).size() - done_in_piece;
      if (left < in_piece) {
        done_in_piece += left;
        break;
      }
      left -= in_piece;
      ++index;
      done_in_piece = 0;
    }
  }
}

// What became of a gathered write. The pieces themselves may fail to be
// read: a piece that lies in a mapping of a file that another program has
// since truncated is no longer there to be copied (EFAULT).
enum class GatheredWrite : uint8_t { Done, Failed, PieceUnreadable };

// Appends `head` and `pieces` to `file` at its end, as one gathered write on
// POSIX systems (the file's buffer flushed first, so that the bytes keep
// their order) and piece by piece through the file's buffer on Windows,
// which has no gathered write for files opened the C library's way.
GatheredWrite WriteGathered(std::FILE* file, std::span<const uint8_t> head,
                            std::span<const std::span<const uint8_t>> pieces);

}  // namespace tandrel::platform
