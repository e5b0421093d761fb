#include "input/nal_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "input/start_code.h"
#include "platform/file_mapping.h"

namespace tandrel {
namespace {

uint8_t* AllocateWindow(uint8_t* window, size_t bytes) {
  void* allocated = std::realloc(window, bytes);
  if (allocated == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(allocated);
}

// Takes the `got` bytes a load delivered after a tail of `tail` bytes.
bool TakeLoad(NalReader& reader, size_t tail, size_t ask, size_t got) {
  reader.data_end = tail + got;
  // A load returns short only at the end of the data (or on an error, which
  // the caller has handled).
  if (got < ask) reader.eof = true;
  reader.refill_mark = tail + ask - kRefillMargin;
  reader.loads += 1;
  reader.bytes_read += got;
  reader.nal_start = 0;
  reader.nal_end = 0;
  return true;
}

// Maps the file from the current unit on: the tail, as Refill below keeps
// it, and one load after it (less at the end of the file). The mapping
// begins at the page that holds the unit's first byte.
bool RefillMapped(NalReader& reader) {
  const size_t tail = reader.data_end - reader.nal_start;
  if (tail > reader.max_unit_bytes + kRefillMargin) {
    reader.failure = ReadFailure::UnitTooLarge;
    return false;
  }
  const uint64_t keep = reader.map_offset + reader.nal_start;
  const size_t ask = tail < reader.read_size ? reader.read_size - tail : reader.read_size;
  const uint64_t map_at = keep / reader.page * reader.page;
  const auto lead = static_cast<size_t>(keep - map_at);
  const auto length =
      static_cast<size_t>(std::min<uint64_t>(lead + tail + ask, reader.file_size - map_at));
  reader.mapping.reset();
  reader.data = nullptr;
  const uint8_t* const base = platform::MapFileRange(reader.input, map_at, length);
  if (base == nullptr) {
    reader.failure = ReadFailure::ReadError;
    reader.data_end = reader.nal_start = reader.nal_end = 0;
    return false;
  }
  reader.mapping = std::unique_ptr<const uint8_t, Unmap>(base, Unmap{length});
  reader.data = base;
  reader.map_offset = map_at;
  reader.data_end = length;
  reader.eof = map_at + length >= reader.file_size;
  reader.refill_mark = lead + tail + ask - kRefillMargin;
  reader.loads += 1;
  reader.bytes_read = map_at + length;
  reader.nal_start = lead;
  reader.nal_end = lead;
  return true;
}

// Moves the unread tail to the front of the window and fills the rest with
// one load from the file. A load asks for `read_size` bytes less the tail, so
// that the window holds one full load; a tail of a whole load or more (a unit
// longer than the window) grows the window so that the load still asks for
// `read_size` bytes. Returns false on a read error or an outsized unit.
bool Refill(NalReader& reader) {
  if (reader.file_size > 0) return RefillMapped(reader);
  const size_t tail = reader.data_end - reader.nal_start;
  // The tail is the current unit, or its start, and what follows it in the
  // window: the start code that ends it and, when that start code lies within
  // the refill margin, the rest of the margin. Only a tail longer than the
  // limit plus the margin is sure to hold an outsized unit; NextNal measures
  // the unit itself once its end is in the window.
  if (tail > reader.max_unit_bytes + kRefillMargin) {
    reader.failure = ReadFailure::UnitTooLarge;
    return false;
  }
  const size_t ask = tail < reader.read_size ? reader.read_size - tail : reader.read_size;
  if (reader.nal_start > 0 && tail > 0) {
    std::memmove(reader.window.get(), reader.window.get() + reader.nal_start, tail);
  }
  if (tail + ask > reader.capacity) {
    // Doubling keeps the growth for one long unit linear in its length; no
    // window beyond the longest unit allowed, the refill margin and one load
    // is ever needed.
    const size_t largest = reader.max_unit_bytes + kRefillMargin + reader.read_size;
    const size_t grown = std::max(tail + ask, std::min(2 * reader.capacity, largest));
    reader.window.reset(AllocateWindow(reader.window.release(), grown));
    reader.capacity = grown;
    reader.data = reader.window.get();
  }
  uint8_t* const read_at = reader.window.get() + tail;
  if (reader.demux != nullptr) {
    const size_t got = ReadElementary(*reader.demux, read_at, ask);
    if (reader.demux->failure != DemuxFailure::None) {
      reader.failure = reader.demux->failure == DemuxFailure::Encrypted ? ReadFailure::Encrypted
                                                                        : ReadFailure::ReadError;
      return false;
    }
    return TakeLoad(reader, tail, ask, got);
  }
  const size_t got = std::fread(read_at, 1, ask, reader.input);
  if (got < ask && std::ferror(reader.input)) {
    reader.failure = ReadFailure::ReadError;
    return false;
  }
  return TakeLoad(reader, tail, ask, got);
}

// After a failure the reader behaves as an exhausted one.
bool Fail(NalReader& reader) {
  reader.eof = true;
  reader.nal_start = reader.nal_end = reader.data_end;
  return false;
}

}  // namespace

void InitNalReader(NalReader& reader, std::FILE* input, size_t read_size, size_t max_unit_bytes) {
  reader = NalReader{};
  reader.input = input;
  reader.read_size = read_size;
  reader.max_unit_bytes = max_unit_bytes;
  reader.window.reset(AllocateWindow(nullptr, read_size));
  reader.capacity = read_size;
  reader.data = reader.window.get();
  reader.refill_mark = read_size - kRefillMargin;
}

bool MapNalReader(NalReader& reader) {
  if (reader.demux != nullptr || reader.loads > 0) return false;
  const uint64_t size = platform::MappableSize(reader.input);
  if (size == 0) return false;
  reader.file_size = size;
  reader.page = platform::MappingAlignment();
  reader.window.reset();
  reader.capacity = 0;
  reader.data = nullptr;
  return true;
}

NalScan ScanNal(NalReader& reader) {
  for (;;) {
    const uint8_t* const window = reader.data;
    const size_t scan_from =
        reader.nal_start < reader.data_end ? reader.nal_start : reader.data_end;
    const size_t p =
        static_cast<size_t>(FindStartCode(window + scan_from, window + reader.data_end) - window);
    // Load more first when the window holds no further start code, or one so
    // close to the end of a full load that the unit after it may be cut off.
    if (!reader.eof && (p == reader.data_end || p > reader.refill_mark)) return NalScan::NeedsLoad;
    if (reader.nal_start >= reader.data_end) {
      reader.nal_start = reader.nal_end = reader.data_end;
      return NalScan::End;
    }
    if (p == reader.nal_start || (p == reader.nal_start + 1 && window[reader.nal_start] == 0x00)) {
      // A start code, of three bytes or of four with its leading zero, begins
      // at the scan position: the next unit begins after its 01.
      reader.nal_start = p + 3;
    } else {
      // The current unit ends at the start code, less the one zero byte that
      // may belong to a four-byte start code. Other trailing zeros stay.
      reader.nal_end = window[p - 1] == 0x00 ? p - 1 : p;
      // A unit may end in the load that followed the last check in Refill.
      if (reader.nal_end - reader.nal_start > reader.max_unit_bytes) {
        reader.failure = ReadFailure::UnitTooLarge;
        Fail(reader);
        return NalScan::End;
      }
    }
    if (reader.nal_end > reader.nal_start) return NalScan::Unit;
  }
}

bool LoadWindow(NalReader& reader) { return Refill(reader) || Fail(reader); }

bool NextNal(NalReader& reader) {
  for (;;) {
    switch (ScanNal(reader)) {
      case NalScan::Unit:
        return true;
      case NalScan::End:
        return false;
      case NalScan::NeedsLoad:
        if (!LoadWindow(reader)) return false;
        break;
    }
  }
}

}  // namespace tandrel
