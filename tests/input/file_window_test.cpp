// The file window: mapped over a regular file, read over anything else (a
// pipe; on Windows every file). Both must show the same bytes at the same
// offsets, keep what the reader has not passed, and end at the file's end.
#include "input/file_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tandrel {
namespace {

std::vector<uint8_t> Pattern(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 131 + i / 251);
  return data;
}

struct Walk {
  std::vector<uint8_t> bytes;  // every byte once, in file order
  bool mapped = false;
  bool failed = false;
};

// Walks the file front to back, keeping `keep` bytes of each window for the
// next (a packet cut by the window's end), and checks each window's offset.
// The last window, which reaches the end of the file, is taken whole.
Walk WalkFile(std::FILE* input, size_t window_bytes, size_t keep) {
  FileWindow window;
  InitFileWindow(window, input, window_bytes);
  Walk walk;
  walk.mapped = window.mapped;
  size_t keep_from = 0;
  uint64_t next_offset = 0;  // of the first byte not yet taken
  while (MoveWindow(window, keep_from)) {
    EXPECT_EQ(window.offset + keep_from, next_offset);
    const size_t take_to = window.eof ? window.end : std::max(keep_from, window.end - keep);
    walk.bytes.insert(walk.bytes.end(), window.data + keep_from, window.data + take_to);
    next_offset = window.offset + take_to;
    keep_from = take_to;
  }
  // No byte was added: what the window still holds is the file's last.
  if (window.data != nullptr) {
    EXPECT_EQ(window.offset + keep_from, next_offset);
    walk.bytes.insert(walk.bytes.end(), window.data + keep_from, window.data + window.end);
  }
  walk.failed = window.failed;
  return walk;
}

TEST(FileWindow, MappedAndReadWindowsGiveTheFileOnce) {
  const std::vector<uint8_t> data = Pattern(200000);
  for (const size_t window_bytes : {size_t{1000}, size_t{8192}, size_t{65536}, size_t{400000}}) {
    for (const size_t keep : {size_t{0}, size_t{187}, size_t{191}}) {
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      std::fwrite(data.data(), 1, data.size(), file);
      std::rewind(file);
      const Walk from_file = WalkFile(file, window_bytes, keep);
      std::fclose(file);
      EXPECT_TRUE(from_file.mapped);
      EXPECT_FALSE(from_file.failed);
      EXPECT_EQ(from_file.bytes, data) << window_bytes << " " << keep;

      // A stream with no file behind it cannot be mapped: it is read.
      std::vector<uint8_t> copy = data;
      std::FILE* memory = fmemopen(copy.data(), copy.size(), "rb");
      ASSERT_NE(memory, nullptr);
      const Walk from_memory = WalkFile(memory, window_bytes, keep);
      std::fclose(memory);
      EXPECT_FALSE(from_memory.mapped);
      EXPECT_FALSE(from_memory.failed);
      EXPECT_EQ(from_memory.bytes, data) << window_bytes << " " << keep;
    }
  }
}

// A jump forward lands on the byte asked for, in the window or past it, in
// mapped and read windows alike; at the end of the file the window is empty.
TEST(FileWindow, JumpsLandOnTheByteAskedFor) {
  std::vector<uint8_t> data = Pattern(100000);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(data.data(), 1, data.size(), file);
  std::fflush(file);
  std::FILE* memory = fmemopen(data.data(), data.size(), "rb");
  ASSERT_NE(memory, nullptr);
  for (std::FILE* input : {file, memory}) {
    FileWindow window;
    InitFileWindow(window, input, 8192);
    size_t pos = 0;
    for (const uint64_t to : {uint64_t{0}, uint64_t{10}, uint64_t{5000}, uint64_t{8191},
                              uint64_t{30001}, uint64_t{30002}, uint64_t{99999}}) {
      ASSERT_TRUE(JumpWindow(window, to, pos)) << to;
      while (window.end == pos && MoveWindow(window, pos)) {
      }
      ASSERT_LT(pos, window.end) << to;
      EXPECT_EQ(window.offset + pos, to);
      EXPECT_EQ(window.data[pos], data[to]) << to << (window.mapped ? " mapped" : " read");
    }
    ASSERT_TRUE(JumpWindow(window, data.size(), pos));
    EXPECT_FALSE(MoveWindow(window, pos));
    EXPECT_EQ(window.end - pos, 0u);
    EXPECT_FALSE(window.failed);
  }
  std::fclose(memory);
  std::fclose(file);
}

}  // namespace
}  // namespace tandrel
