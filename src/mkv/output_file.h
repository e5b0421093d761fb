// The output file: every write, seek, flush and close is checked. Tests put
// the file in memory instead, and can make it fail at a chosen size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace tandrel {

struct OutputFile {
  std::FILE* file = nullptr;               // the file on disk, or
  std::vector<uint8_t>* memory = nullptr;  // its bytes in memory
  // Memory only: the file cannot grow beyond this size. A write that would
  // take it further puts down what fits, as a full disk does, and fails.
  uint64_t fail_beyond = UINT64_MAX;
  bool failed = false;  // a write, seek, flush or close failed; sticky
  // The failure was not the file's: a piece handed to be written could not
  // be read (it lay in a mapping of an input truncated meanwhile).
  bool piece_unreadable = false;
};

// Appends at the end of the file.
[[nodiscard]] bool WriteOutput(OutputFile& out, std::span<const uint8_t> bytes);
// Appends `head`, then each of `pieces`: one gathered write, the pieces
// written from where they lie. Fails as the writes of each piece in turn
// would, with the bytes that fit before the failure written.
[[nodiscard]] bool WriteOutputPieces(OutputFile& out, std::span<const uint8_t> head,
                                     std::span<const std::span<const uint8_t>> pieces);
// Overwrites bytes already written, at an absolute file offset; writing then
// goes on at the end of the file.
[[nodiscard]] bool PatchOutput(OutputFile& out, uint64_t offset, std::span<const uint8_t> bytes);
// Flushes and closes the file; false when that, or anything before, failed.
[[nodiscard]] bool CloseOutput(OutputFile& out);

}  // namespace tandrel
