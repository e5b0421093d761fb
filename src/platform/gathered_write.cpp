/*
 * Implements WriteGathered on WriteAllPieces with one writer per platform. On Windows each call
 * hands one piece to fwrite and the stream's buffer. On POSIX systems the stream is flushed, then
 * each batch goes to its descriptor through writev, and the errno of a failed call decides between
 * retry, an unreadable piece and failure.
 */
#include "platform/gathered_write.h"

#if !defined(_WIN32)
#include <sys/uio.h>

#include <cerrno>
#endif

namespace tandrel::platform {

#if defined(_WIN32)

GatheredWrite WriteGathered(std::FILE* file, std::span<const uint8_t> head,
                            std::span<const std::span<const uint8_t>> pieces) {
  const bool done =
      WriteAllPieces(head, pieces, [file](std::span<const std::span<const uint8_t>> batch) {
        const std::span<const uint8_t> piece = batch.front();
        const size_t written = std::fwrite(piece.data(), 1, piece.size(), file);
        // Only the first piece of a batch is written per call; a short fwrite ends the write as
        // failed.
        return WriteAttempt{written, false, written < piece.size()};
      });
  return done ? GatheredWrite::Done : GatheredWrite::Failed;
}

#else

GatheredWrite WriteGathered(std::FILE* file, std::span<const uint8_t> head,
                            std::span<const std::span<const uint8_t>> pieces) {
  // What the file's buffer holds goes first; writing then bypasses it.
  if (std::fflush(file) != 0) return GatheredWrite::Failed;
  const int fd = fileno(file);
  bool piece_unreadable = false;
  const bool done = WriteAllPieces(
      head, pieces, [fd, &piece_unreadable](std::span<const std::span<const uint8_t>> batch) {
        std::array<iovec, kGatherBatch> vectors;
        for (size_t i = 0; i < batch.size(); ++i) {
          // writev only reads the pieces; its type has no const.
          vectors[i] = {const_cast<uint8_t*>(batch[i].data()), batch[i].size()};
        }
        const ssize_t written = writev(fd, vectors.data(), static_cast<int>(batch.size()));
        if (written < 0) {
          // EINTR makes WriteAllPieces call again; EFAULT alone marks a piece unreadable, and any
          // other error ends the write.
          piece_unreadable = errno == EFAULT;
          return WriteAttempt{0, errno == EINTR, errno != EINTR};
        }
        return WriteAttempt{static_cast<size_t>(written), false, false};
      });
  if (done) return GatheredWrite::Done;
  return piece_unreadable ? GatheredWrite::PieceUnreadable : GatheredWrite::Failed;
}

#endif

}  // namespace tandrel::platform
