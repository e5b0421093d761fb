#include "app/input_cut_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/file_mapping.h"

namespace tandrel {
namespace {

// Maps two pages of a file, truncates the file as another program would,
// and touches the second page: a real SIGBUS, as a run reading a mapped
// input meets it.
void TouchAMappingCutShort() {
  std::FILE* file = std::tmpfile();
  const std::vector<uint8_t> bytes(2 * platform::MappingAlignment(), 0x5A);
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fflush(file) != 0) {
    std::_Exit(3);
  }
  const uint8_t* const mapped = platform::MapFileRange(file, 0, bytes.size());
  if (mapped == nullptr || ftruncate(fileno(file), 0) != 0) std::_Exit(3);
  const volatile uint8_t* const second_page = mapped + platform::MappingAlignment();
  std::printf("%d\n", *second_page);
  std::_Exit(0);
}

TEST(InputCutGuardDeathTest, AnInputCutShortWhileMappedEndsTheRunWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if !defined(TANDREL_SANITIZED)
  // Without the guard the process dies of the signal, saying nothing (the
  // sanitizers catch SIGBUS themselves and report it their way).
  EXPECT_EXIT(TouchAMappingCutShort(), testing::KilledBySignal(SIGBUS), "");
#endif
  EXPECT_EXIT(
      {
        const InputCutGuard guard;
        TouchAMappingCutShort();
      },
      testing::ExitedWithCode(1),
      "Error: an input file was cut short \\(truncated by another program\\) while it was read; "
      "the mkv-file is unfinished");
}

// The guard puts back the action SIGBUS had before it.
TEST(InputCutGuard, PutsBackThePreviousAction) {
  struct sigaction before {};
  sigaction(SIGBUS, nullptr, &before);
  {
    const InputCutGuard guard;
    struct sigaction during {};
    sigaction(SIGBUS, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace tandrel
