#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace drovo {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancellingAParentCancelsTheTreeAndRunsCallbacksOnce) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  Context valued = WithValue(child, &typeid(int), std::make_shared<int>(7));
  std::atomic<int> calls = 0;
  CancelRegistration reg = valued.OnCancel([&] { ++calls; });
  EXPECT_FALSE(valued.Done());
  EXPECT_FALSE(valued.Err());

  cancel_parent();
  cancel_parent();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(valued.Done());
  EXPECT_TRUE(valued.Err().Is(Context::Canceled()));
  EXPECT_EQ(valued.Err().message(), "context canceled");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(Context::Background().Done());
  cancel_child();
}

TEST(ContextTest, ChildCancellationDoesNotReachTheParent) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  auto [late, cancel_late] = WithCancel(child);
  EXPECT_TRUE(late.Done()) << "a child of a cancelled scope starts cancelled";
  cancel_parent();
  cancel_late();
}

TEST(ContextTest, UnregisteredCallbacksDoNotRun) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool ran = false;
  {
    CancelRegistration reg = ctx.OnCancel([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
  bool immediate = false;
  CancelRegistration reg = ctx.OnCancel([&] { immediate = true; });
  EXPECT_TRUE(immediate);
}

TEST(ContextTest, TimeoutAndWaiting) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  EXPECT_FALSE(ctx.WaitFor(1ms));
  ctx.Wait();
  EXPECT_TRUE(ctx.Err().Is(Context::DeadlineExceeded()));
  EXPECT_EQ(ctx.Err().message(), "context deadline exceeded");
  cancel();
  EXPECT_TRUE(ctx.Err().Is(Context::DeadlineExceeded())) << "the first cause stays";

  auto [other, cancel_other] = WithCancel(Context::Background());
  std::thread t([&, c = cancel_other] {
    std::this_thread::sleep_for(5ms);
    c();
  });
  EXPECT_TRUE(other.WaitFor(10s));
  t.join();
}

TEST(ContextTest, ValuesAreFoundTowardsTheRoot) {
  static const int kKeyA = 0, kKeyB = 0;
  Context a = WithValue(Context::Background(), &kKeyA, std::make_shared<std::string>("a"));
  auto [child, cancel] = WithCancel(a);
  Context b = WithValue(child, &kKeyB, std::make_shared<std::string>("b"));
  EXPECT_EQ(*std::static_pointer_cast<const std::string>(b.Value(&kKeyA)), "a");
  EXPECT_EQ(*std::static_pointer_cast<const std::string>(b.Value(&kKeyB)), "b");
  EXPECT_EQ(a.Value(&kKeyB), nullptr);
  cancel();
}

}  // namespace
}  // namespace drovo
