#include "support/fifo_feed.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

namespace tandrel::test {
namespace {

// A generous bound for a program to reach its first read: it only opens
// files first.
constexpr auto kOpenBound = std::chrono::minutes(1);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

}  // namespace

FifoFeed::FifoFeed(std::filesystem::path path) : path_(std::move(path)) {
  created_ = mkfifo(path_.c_str(), 0600) == 0;
}

FifoFeed::~FifoFeed() { (void)Close(); }

bool FifoFeed::Open(RunningCommand& reader) {
  if (!created_ || fd_ >= 0) return fd_ >= 0;
  const auto give_up = std::chrono::steady_clock::now() + kOpenBound;
  // Without a reader a non-blocking open fails with ENXIO, where a blocking
  // one would wait for ever if the program ended before opening the pipe. The
  // end stays non-blocking for Offer.
  while ((fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    if (errno != ENXIO || reader.HasEnded() || std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

std::optional<std::size_t> FifoFeed::Offer(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::nullopt;
  if (bytes.empty()) return 0;
  // A reader that has gone raises SIGPIPE, which would end the test: it is
  // held back during the write and taken off if it came.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const ssize_t n = write(fd_, bytes.data(), bytes.size());
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec no_wait{};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (n >= 0) return static_cast<std::size_t>(n);
  if (error == EAGAIN || error == EINTR) return 0;
  return std::nullopt;
}

bool FifoFeed::Close() {
  const bool closed = fd_ < 0 || close(fd_) == 0;
  fd_ = -1;
  return closed;
}

}  // namespace tandrel::test
