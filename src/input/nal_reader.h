// Annex B NAL unit reader: delivers the NAL units of a byte stream one by one
// from a window that is refilled from the input, without copying them out.
// It knows start codes only; what a unit is, is for the H.264 layer to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "input/file_window.h"
#include "input/ts_demuxer.h"

namespace tandrel {

enum class ReadFailure : uint8_t {
  None,
  ReadError,     // the input reported an error (not the end of the file)
  UnitTooLarge,  // a unit longer than the reader's limit
  Encrypted,     // a demultiplexed input holds scrambled packets
};

// Bytes asked of the input by an ordinary window load.
inline constexpr size_t kReadSize = size_t{4} << 20;
// Bytes asked of a demultiplexer by an ordinary load. Its payload is copied
// into the window, then scanned and written from there: a load that stays in
// the processor's cache beside the packets it was copied from saves going to
// memory for each of those steps (about an eighth of the time of a transport
// stream on the machines measured). Mapped and read files load more at once.
inline constexpr size_t kDemuxedReadSize = size_t{1} << 20;
// A start code that begins this close to the end of a full load, or closer,
// makes the reader load more data first.
inline constexpr size_t kRefillMargin = 16;
// Units are held whole in the window; a longer one ends the run.
inline constexpr size_t kMaxUnitBytes = size_t{256} << 20;

// The window is a malloc block so that it can grow with realloc, which moves
// large blocks by remapping their pages rather than copying them.
struct FreeWindow {
  void operator()(uint8_t* window) const { std::free(window); }
};

// Positions are offsets into the window (`data`), so that they survive a
// window that grows. The current unit is [nal_start, nal_end) when
// nal_end > nal_start.
struct NalReader {
  std::FILE* input = nullptr;  // read front to back; not owned
  // With a demultiplexer, the bytes come from the payload of its view's PES
  // packets instead of straight from `input`; not owned.
  TsDemuxer* demux = nullptr;
  std::unique_ptr<uint8_t, FreeWindow> window;
  size_t capacity = 0;  // bytes allocated for `window`
  // A mapped input (see MapNalReader): the window is a mapping of the file's
  // pages from `map_offset` on, and `window` is not used.
  std::unique_ptr<const uint8_t, Unmap> mapping;
  uint64_t file_size = 0;         // of a mapped input; 0: the window is read into
  uint64_t map_offset = 0;        // file offset of the window's first byte
  size_t page = 0;                // mappings begin at multiples of it
  const uint8_t* data = nullptr;  // the window's bytes: `window` or `mapping`
  size_t read_size = kReadSize;
  size_t max_unit_bytes = kMaxUnitBytes;
  size_t nal_start = 0;     // header byte of the current unit; between units, the scan position
  size_t nal_end = 0;       // one past the last byte of the current unit
  size_t data_end = 0;      // one past the last byte read into the window
  size_t refill_mark = 0;   // a start code found beyond this triggers a load first
  bool eof = false;         // a load delivered less than it asked; never cleared
  int32_t loads = 0;        // window loads so far, the first one included
  uint64_t bytes_read = 0;  // bytes taken from the input (or the demultiplexer) so far
  ReadFailure failure = ReadFailure::None;
};

// Allocates the window and puts the reader in its initial state over `input`.
// Tests use small sizes to reach the load boundaries and the unit limit cheaply.
void InitNalReader(NalReader& reader, std::FILE* input, size_t read_size = kReadSize,
                   size_t max_unit_bytes = kMaxUnitBytes);

// Reads a regular file through mappings of its pages instead of reading it
// into the window, where the system can map files, so that its bytes are
// not copied on their way to the blocks: the window is then a mapping of the
// file from the start of the current unit on, of the same length as a read
// window would be, moved on at each load. Call it before the first unit is
// asked for. False, the reader unchanged, when the input cannot be mapped (a
// pipe, a device, an empty file, a demultiplexed input, a Windows system).
bool MapNalReader(NalReader& reader);

// Makes the next unit current, loading from the input as needed, and returns
// true. Without SkipNal in between, makes the same unit current again. With no
// data left, or after a read failure (see `failure`), returns false and leaves
// the reader exhausted.
bool NextNal(NalReader& reader);

// NextNal in two steps, for a caller that keeps pointing into the window after
// SkipNal: a load moves the window's bytes (the unread tail to the front), so
// the caller is told before one happens.
enum class NalScan : uint8_t {
  Unit,       // a unit is current, as NextNal returning true
  NeedsLoad,  // the window must be loaded (LoadWindow) before the next unit is known
  End,        // no data left, or a failure (see `failure`): NextNal returning false
};
NalScan ScanNal(NalReader& reader);
// Moves the unread tail to the front of the window and loads after it. Every
// offset into the window taken before is void afterwards. False on a failure,
// which leaves the reader exhausted.
bool LoadWindow(NalReader& reader);

// Consumes the current unit.
inline void SkipNal(NalReader& reader) { reader.nal_start = reader.nal_end; }

inline bool IsExhausted(const NalReader& reader) {
  return reader.eof && reader.nal_end == reader.data_end;
}

// Where the current unit's header byte lies in the byte stream read.
inline uint64_t CurrentNalOffset(const NalReader& reader) {
  return reader.bytes_read - reader.data_end + reader.nal_start;
}

// The current unit; empty when there is none.
inline std::span<const uint8_t> CurrentNal(const NalReader& reader) {
  if (reader.nal_end <= reader.nal_start) return {};
  return {reader.data + reader.nal_start, reader.nal_end - reader.nal_start};
}

}  // namespace tandrel
