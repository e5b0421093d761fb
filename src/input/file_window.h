// A window that moves front to back over a file: mapped from the page cache
// when the input is a regular file, so that bytes the reader passes over are
// never copied (a view's demultiplexer looks at the header of every packet
// of the file but takes the payload of its own packets only), and otherwise
// filled by reads (always on Windows, see platform/file_mapping.h). Each move
// of the window counts as a load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace tandrel {

struct Unmap {
  size_t length = 0;
  void operator()(const uint8_t* base) const;
};

struct FileWindow {
  std::FILE* input = nullptr;  // not owned
  size_t window_bytes = 0;
  uint64_t file_size = 0;                         // of a mapped file
  size_t page = 4096;                             // mappings begin at multiples of it
  std::unique_ptr<const uint8_t, Unmap> mapping;  // mapped: the window's pages
  std::unique_ptr<uint8_t[]> owned;               // read: the window's storage
  const uint8_t* data = nullptr;
  size_t end = 0;       // bytes in the window
  uint64_t offset = 0;  // file offset of data[0]
  bool mapped = false;
  bool eof = false;     // the window reaches the end of the file
  bool failed = false;  // a read or a mapping failed
  int32_t loads = 0;
};

// Sets the window up over `input`: mapped windows of about `window_bytes`
// when the input is a regular file that can be mapped, read ones otherwise.
void InitFileWindow(FileWindow& window, std::FILE* input, size_t window_bytes);

// Moves the window on so that it holds the file from data[keep_from] on (the
// part of a packet not yet read), and as much after it as fits. Sets
// `keep_from` to where that byte now lies. False when no byte was added:
// at the end of the file, or on a failure (`failed`).
bool MoveWindow(FileWindow& window, size_t& keep_from);

// Moves the window on to the file offset `to`, at or after its start, and
// sets `pos` to where that byte lies: in place when the window holds it,
// otherwise by mapping or reading from there on (a read window seeks). The
// window may then hold nothing, at the end of the file. False on a failure
// (`failed`).
bool JumpWindow(FileWindow& window, uint64_t to, size_t& pos);

}  // namespace tandrel
