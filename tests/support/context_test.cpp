/*
 * Checks a tree of contexts that end by cancellation or deadline. WithCancel, WithTimeout and
 * WithDeadline each return a child context and its cancel function; ending a parent ends its
 * descendants, never the reverse. The first reason to end a context sticks and is read through
 * Err, while Wait and WaitFor block until the end comes. Several checks use real clock time, so
 * very slow runs can affect them.
 */
#include "support/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessvar::support {
namespace {

using namespace std::chrono_literals;

TEST(ContextTree, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.WaitFor(5ms));
  // A default-constructed context shares the background state, so it can be used without setup.
  Context def;
  EXPECT_FALSE(def.Err());
  EXPECT_EQ(def.state(), bg.state());
}

TEST(ContextTree, CancelIsIdempotentAndPropagatesDown) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrandchild] = WithTimeout(child, 1h);
  auto [sibling, cancelSibling] = WithCancel(parent);

  cancelSibling();
  EXPECT_TRUE(Is(sibling.Err(), ErrCanceled()));
  EXPECT_FALSE(parent.Err());  // a child never cancels its parent
  EXPECT_FALSE(child.Err());

  cancelParent();
  cancelParent();
  for (const Context* c : {&parent, &child, &grandchild}) {
    EXPECT_TRUE(Is(c->Err(), ErrCanceled()));
    EXPECT_EQ(c->Err().Message(), "context canceled");
    // Returns at once because the context has already ended; a lost wake-up would block here for
    // an hour.
    EXPECT_TRUE(c->WaitFor(1h));
  }
  cancelChild();
  cancelGrandchild();
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled()));

  // A child of a finished context is finished from the start.
  auto [late, cancelLate] = WithCancel(parent);
  EXPECT_TRUE(Is(late.Err(), ErrCanceled()));
  cancelLate();
}

TEST(ContextTree, DeadlinesAreInheritedAndChecked) {
  auto [parent, cancelParent] = WithTimeout(Context::Background(), 50ms);
  auto [child, cancelChild] = WithTimeout(parent, 1h);
  auto [plain, cancelPlain] = WithCancel(parent);
  ASSERT_TRUE(parent.Deadline());
  EXPECT_EQ(child.Deadline(), parent.Deadline());  // the earlier deadline holds
  EXPECT_EQ(plain.Deadline(), parent.Deadline());
  // 10 ms from now is earlier than the parent's 50 ms as long as less than 40 ms has passed since
  // the parent was made.
  auto [shorter, cancelShorter] = WithDeadline(parent, Context::Clock::now() + 10ms);
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());

  EXPECT_FALSE(child.Err());
  // The 10 s is just an upper bound; the wait should end after about 50 ms, although the child
  // itself asked for an hour.
  EXPECT_TRUE(child.WaitFor(10s));  // ends by the parent's deadline
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded()));
  EXPECT_EQ(child.Err().Message(), "context deadline exceeded");
  EXPECT_TRUE(Is(parent.Err(), ErrDeadlineExceeded()));
  EXPECT_TRUE(Is(shorter.Err(), ErrDeadlineExceeded()));
  // Cancelling after the deadline does not change the reason.
  cancelParent();
  EXPECT_TRUE(Is(parent.Err(), ErrDeadlineExceeded()));
  cancelChild();
  cancelPlain();
  cancelShorter();

  // A negative timeout is already over, so the context is finished without any wait.
  auto [past, cancelPast] = WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(Is(past.Err(), ErrDeadlineExceeded()));
  cancelPast();
  // Adding the largest duration to the current time would overflow, and a wrapped deadline would
  // look like one in the past.
  auto [far, cancelFar] = WithTimeout(Context::Background(), Context::Clock::duration::max());
  EXPECT_FALSE(far.Err());
  EXPECT_FALSE(far.WaitFor(1ms));
  cancelFar();
}

// One thread waits without limit on the context, the other with a limit on its child, so a single
// cancel must wake both kinds of wait at both levels.
TEST(ContextTree, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(ctx);
  std::atomic<int> woke{0};
  std::thread a([&, c = ctx] {
    c.Wait();
    ++woke;
  });
  std::thread b([&, c = child] {
    if (c.WaitFor(1h)) ++woke;
  });
  // Gives both threads time to start waiting; neither may return before the cancel.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woke.load(), 0);
  cancel();
  a.join();
  b.join();
  EXPECT_EQ(woke.load(), 2);
  cancelChild();
}

TEST(ContextTree, ManyShortLivedChildren) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  for (int i = 0; i < 1000; ++i) {
    auto [c, cancelC] = WithTimeout(parent, 1h);
    // Half of the children are dropped without being cancelled, so the later cancelParent must
    // cope with children whose handles are gone.
    if (i % 2 == 0) cancelC();
  }
  // Cancel functions may outlive their context and be called concurrently.
  auto [kept, cancelKept] = WithCancel(parent);
  // Each thread gets its own copy of the cancel function, and both copies act on the same context.
  std::thread t1(cancelKept), t2(cancelKept);
  t1.join();
  t2.join();
  EXPECT_TRUE(Is(kept.Err(), ErrCanceled()));
  cancelParent();
}

}  // namespace
}  // namespace tessvar::support
