// A Matroska writer whose file lives in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "mkv/mkv_writer.h"

namespace tandrel::test {

struct MemoryMkv {
  // The writer's output points into this object's own vector, so copies are deleted: a copy's
  // writer would still write into the original's file.
  MemoryMkv() { writer.out.memory = &file; }
  MemoryMkv(const MemoryMkv&) = delete;
  MemoryMkv& operator=(const MemoryMkv&) = delete;

  std::vector<uint8_t> file;
  MkvWriter writer;
};

// Returns n bytes starting at offset; offset + n must not pass the end of bytes.
inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t n) {
  return {bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + n)};
}

}  // namespace tandrel::test
