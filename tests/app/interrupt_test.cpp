#include "app/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace tandrel {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

void (*HandlerOf(int signal_number))(int) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler;
}

// Ignores both signals for the test's life, and restores what was there.
class SignalsIgnored : public testing::Test {
 protected:
  SignalsIgnored() {
    for (int i = 0; i < 2; ++i) previous_[i] = std::signal(kSignals[i], SIG_IGN);
  }
  ~SignalsIgnored() override {
    for (int i = 0; i < 2; ++i) std::signal(kSignals[i], previous_[i]);
  }
  void (*previous_[2])(int);
};

// Either signal raises the flag and gives both their default action back,
// so that a second one ends the process; the actions from before the catcher
// come back when it goes.
TEST_F(SignalsIgnored, FirstSignalRaisesTheFlagAndRestoresTheDefaultForBoth) {
  for (const int first : kSignals) {
    {
      const InterruptCatcher catcher;
      EXPECT_FALSE(catcher.requested().load());
      EXPECT_NE(HandlerOf(SIGINT), SIG_IGN);
      EXPECT_NE(HandlerOf(SIGTERM), SIG_IGN);
      ASSERT_EQ(std::raise(first), 0);
      EXPECT_TRUE(catcher.requested().load()) << "signal " << first;
      EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL) << "after signal " << first;
      EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL) << "after signal " << first;
    }
    EXPECT_EQ(HandlerOf(SIGINT), SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGTERM), SIG_IGN);
  }
}

TEST_F(SignalsIgnored, EveryRunStartsWithTheFlagDown) {
  {
    const InterruptCatcher catcher;
    ASSERT_EQ(std::raise(SIGINT), 0);
    ASSERT_TRUE(catcher.requested().load());
  }
  const InterruptCatcher next;
  EXPECT_FALSE(next.requested().load());
}

}  // namespace
}  // namespace tandrel
