/*
 * Keeps a moving view of an input file, either as a page-aligned mapping of one range of the file
 * or as a heap buffer filled with fread. InitFileWindow chooses the mode once, from the file's
 * mappable size. MoveWindow and JumpWindow then route to MoveMapping or MoveByRead, which keep a
 * given byte and report its new index. In both modes `offset` plus an index gives a file position,
 * and `eof` and `failed` record the end of the file and a failed map, read or seek.
 */
#include "input/file_window.h"

#include <algorithm>
#include <cstring>

#include "platform/file_mapping.h"
#include "platform/file_system.h"

namespace tandrel {

void Unmap::operator()(const uint8_t* base) const { platform::UnmapFileRange(base, length); }

void InitFileWindow(FileWindow& window, std::FILE* input, size_t window_bytes) {
  window = FileWindow{};
  window.input = input;
  window.page = platform::MappingAlignment();
  window.file_size = platform::MappableSize(input);
  window.mapped = window.file_size > 0;
  // Example with page 4096: asking for 5000 bytes gives max(5000, 8192), so 8192; asking for 10000
  // rounds up to 12288.
  if (window.mapped) {
    // Whole pages, and room for a packet cut by the window's start.
    window.window_bytes =
        (std::max(window_bytes, 2 * window.page) + window.page - 1) / window.page * window.page;
  } else {
    window.window_bytes = window_bytes;
    window.owned = std::make_unique<uint8_t[]>(window_bytes);
    window.data = window.owned.get();
  }
}

namespace {

bool MoveMapping(FileWindow& window, size_t& keep_from) {
  const uint64_t keep = window.offset + keep_from;
  const uint64_t old_end = window.offset + window.end;
  // Rounds down to the page: with page 4096 and keep 10000, the mapping starts at 8192 and
  // keep_from becomes 1808.
  const uint64_t map_at = keep / window.page * window.page;
  // A null `data` means nothing is mapped yet, so a previous end cannot stop the move.
  if ((window.data != nullptr && old_end >= window.file_size) || keep >= window.file_size) {
    window.eof = true;
    return false;
  }
  const size_t length =
      static_cast<size_t>(std::min<uint64_t>(window.window_bytes, window.file_size - map_at));
  // The old pages are unmapped before the new range is mapped; `keep` and `old_end` were computed
  // from them first.
  window.mapping.reset();
  window.data = nullptr;
  const uint8_t* const base = platform::MapFileRange(window.input, map_at, length);
  if (base == nullptr) {
    window.failed = true;
    window.end = 0;
    return false;
  }
  window.mapping = std::unique_ptr<const uint8_t, Unmap>(base, Unmap{length});
  window.data = window.mapping.get();
  window.offset = map_at;
  window.end = length;
  window.loads += 1;
  window.eof = map_at + length >= window.file_size;
  keep_from = static_cast<size_t>(keep - map_at);
  // True when the new range reaches past the old end, or on the first mapping, where `old_end` is
  // 0.
  return map_at + length > old_end || old_end == 0;
}

bool MoveByRead(FileWindow& window, size_t& keep_from) {
  if (window.eof) return false;
  const size_t tail = window.end - keep_from;
  uint8_t* const storage = window.owned.get();
  // The kept tail and its new place can overlap, hence memmove.
  if (tail > 0 && keep_from > 0) std::memmove(storage, storage + keep_from, tail);
  window.offset += keep_from;
  keep_from = 0;
  const size_t ask = window.window_bytes - tail;
  const size_t got = std::fread(storage + tail, 1, ask, window.input);
  window.end = tail + got;
  // A short read without ferror is the end of the file, handled below.
  if (got < ask && std::ferror(window.input)) {
    window.failed = true;
    window.eof = true;
    return false;
  }
  window.loads += 1;
  if (got < ask) window.eof = true;
  return got > 0;
}

}  // namespace

bool MoveWindow(FileWindow& window, size_t& keep_from) {
  return window.mapped ? MoveMapping(window, keep_from) : MoveByRead(window, keep_from);
}

bool JumpWindow(FileWindow& window, uint64_t to, size_t& pos) {
  // Unsigned: a `to` before `offset` wraps to a huge value and fails this test. `to == offset +
  // end` resolves in place to one past the data.
  if (to - window.offset <= window.end) {
    pos = static_cast<size_t>(to - window.offset);
    return true;
  }
  if (window.mapped) {
    // A mapping begins at the page that holds `to`; past the end of the file
    // there is nothing to map.
    if (to >= window.file_size) {
      window.mapping.reset();
      window.data = nullptr;
      window.offset = to;
      window.end = 0;
      window.eof = true;
      pos = 0;
      return true;
    }
    size_t keep_from = static_cast<size_t>(to - window.offset);
    // Its result is ignored because false also means only that no bytes were added; `failed` alone
    // marks an error.
    MoveMapping(window, keep_from);
    pos = keep_from;
    return !window.failed;
  }
  // A read window starts afresh at `to`.
  if (!platform::SeekTo(window.input, to)) {
    window.failed = true;
    window.eof = true;
    return false;
  }
  window.offset = to;
  window.end = 0;
  window.eof = false;
  pos = 0;
  size_t keep_from = 0;
  // As above, only `failed` separates a read error from an empty or short read at the end.
  MoveByRead(window, keep_from);
  return !window.failed;
}

}  // namespace tandrel
