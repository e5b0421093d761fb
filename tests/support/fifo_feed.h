// A named pipe that a test writes while a program reads it as an input file:
// the program waits whenever it has read all that was written, so the test
// decides how far the program gets, and the program ends that input only
// when the test closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "support/running_command.h"

namespace tandrel::test {

class FifoFeed {
 public:
  // Creates the pipe at `path`; `created()` tells whether that worked.
  explicit FifoFeed(std::filesystem::path path);
  ~FifoFeed();  // closes the writing end
  FifoFeed(const FifoFeed&) = delete;
  FifoFeed& operator=(const FifoFeed&) = delete;

  bool created() const { return created_; }
  // Opens the writing end once `reader` has opened the pipe; false when the
  // program ends first or has not opened it within a minute.
  bool Open(RunningCommand& reader);
  // Writes what the pipe takes of `bytes` now, without waiting: the count,
  // 0 while the pipe is full, nothing when the reader has gone.
  std::optional<std::size_t> Offer(std::span<const std::uint8_t> bytes);
  // The reader then meets the end of the file. False when closing failed.
  bool Close();

 private:
  std::filesystem::path path_;
  bool created_ = false;
  int fd_ = -1;
};

}  // namespace tandrel::test
