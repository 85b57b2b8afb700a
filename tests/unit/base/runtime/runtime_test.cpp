#include "base/runtime/runtime.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/runtime/clock.h"
#include "base/runtime/fifo_mutex.h"
#include "base/runtime/oneshot.h"
#include "base/runtime/thread_pool.h"

namespace libdrov::base::runtime {
namespace {

using namespace std::chrono_literals;
template <class T>
using Received = std::expected<T, RecvError>;

TEST(Runtime, SpawnedTasksGiveTheirValueOrTheMessageOfWhatTheyThrew) {
  auto& runtime = Runtime::shared();
  auto value = runtime.spawn([] { return 42; });
  auto nothing = runtime.spawn_blocking([] {});
  auto thrown = runtime.spawn([]() -> int { throw std::runtime_error("boom"); });
  auto odd = runtime.spawn_blocking([]() -> int { throw 7; });

  EXPECT_EQ(value.join(), JoinResult<int>(42));
  EXPECT_TRUE(nothing.join().has_value());
  EXPECT_EQ(thrown.join(), JoinResult<int>(std::unexpected(JoinError{"boom"})));
  EXPECT_EQ(odd.join(), JoinResult<int>(std::unexpected(JoinError{"unknown panic payload"})));
}

TEST(Runtime, BlockingTasksDoNotStarveEachOther) {
  // Every task waits until all of them run at once; a fixed small pool would hang here.
  constexpr int kTasks = 40;
  std::latch all_running(kTasks);
  std::vector<Future<std::monostate>> futures;
  for (int i = 0; i < kTasks; ++i) {
    futures.push_back(Runtime::shared().spawn_blocking([&] { all_running.arrive_and_wait(); }));
  }
  for (auto& future : futures) EXPECT_TRUE(future.join().has_value());
}

TEST(Runtime, WaitingStopsAtTheDeadlineOrOnStopAndTheResultStaysTakeable) {
  std::latch release(1);
  auto future = Runtime::shared().spawn_blocking([&] {
    release.wait();
    return std::string("late");
  });
  EXPECT_EQ(future.wait_for(10ms), WaitStatus::TimedOut);

  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(future.wait_for(1h, stop.get_token()), WaitStatus::Cancelled);
  EXPECT_EQ(future.wait(stop.get_token()), WaitStatus::Cancelled);

  release.count_down();
  EXPECT_EQ(future.wait(), WaitStatus::Ready);
  EXPECT_EQ(future.take(), JoinResult<std::string>("late"));
}

#if !defined(__SANITIZE_ADDRESS__)
// The body of the test below, in a process of its own whose address space it cuts; its exit
// code says what went wrong.
int pool_without_room_for_a_thread() {
  alarm(20);  // a pool that waits for a thread that never was ends the process here
  int code = 0;
  {
    ThreadPool pool("pool-test", 0, 4, std::chrono::milliseconds(50));
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlimit before = limit;
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
    setrlimit(RLIMIT_AS, &limit);
    bool refused = false;
    try {
      pool.post([] {});
    } catch (const std::system_error&) {
      refused = true;
    }
    setrlimit(RLIMIT_AS, &before);
    if (!refused) code |= 1;
    if (pool.thread_count() != 0) code |= 2;
    std::atomic<bool> ran = false;
    pool.post([&] { ran = true; });
    if (!pool.wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(10)) || !ran) code |= 4;
  }
  return code;
}

// A pool that cannot start a thread (no address space left for its stack) says so, and counts no
// thread that does not exist: a job posted once threads can start again runs, and the pool's end
// does not wait for a thread that never was. The test runs again as a new process, where no
// thread has ended yet whose stack the C library could hand out again.
TEST(ThreadPool, AThreadThatCannotStartIsNotCounted) {
  if (std::getenv("DROVANE_POOL_WITHOUT_ROOM") != nullptr) _exit(pool_without_room_for_a_thread());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("DROVANE_POOL_WITHOUT_ROOM", "1", 1);
    execl("/proc/self/exe", "drovane_tests", "--gtest_filter=ThreadPool.AThreadThatCannotStartIsNotCounted",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the post did not fail, 2: a thread that never was is counted, "
                                       "4: the next job did not run, 127: no new process";
}
#endif

TEST(OneShot, DeliversOneValueAndReportsAClosedOrGoneEnd) {
  {
    auto [tx, rx] = oneshot<std::string>();
    std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("2")); });
    EXPECT_EQ(rx.recv(), Received<std::string>("2"));
    sender.join();
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto dropped = std::move(tx); }
    EXPECT_EQ(rx.recv(), Received<int>(std::unexpected(RecvError::Closed)));
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_FALSE(tx.send(1));
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 5ms),
              Received<int>(std::unexpected(RecvError::TimedOut)));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(rx.recv(stop.get_token()), Received<int>(std::unexpected(RecvError::Cancelled)));
    EXPECT_TRUE(tx.send(3));
    EXPECT_EQ(rx.recv(), Received<int>(3));
  }
}

// A receiver given another channel by assignment lets go of the one it held: that sender learns
// it is gone, as it would from the receiver's end.
TEST(OneShot, AReceiverReassignedLetsItsFormerSenderKnow) {
  auto [old_tx, rx] = oneshot<int>();
  auto [new_tx, new_rx] = oneshot<int>();
  rx = std::move(new_rx);
  EXPECT_FALSE(old_tx.receiver_alive());
  EXPECT_FALSE(old_tx.send(1));
  EXPECT_TRUE(new_tx.send(2));
  EXPECT_EQ(rx.recv(), Received<int>(2));
}

TEST(FifoMutex, ServesWaitersInOrderAndSkipsOnesThatGaveUp) {
  FifoMutex mutex;
  auto first = mutex.lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mutex.try_lock());

  std::vector<int> order;
  std::mutex order_mutex;
  std::stop_source give_up;
  std::vector<std::thread> waiters;
  // Waiter 1 queues and then gives up; waiters 0 and 2 must still get the lock, in order.
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      auto guard = mutex.lock(i == 1 ? give_up.get_token() : std::stop_token{});
      std::lock_guard lock(order_mutex);
      order.push_back(guard ? i : -i);
    });
    // The holder took ticket 0; wait until this waiter holds ticket i + 1.
    while (mutex.tickets_issued() != static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
  }
  give_up.request_stop();
  waiters[1].join();
  first->release();
  waiters[0].join();
  waiters[2].join();
  EXPECT_EQ(order, (std::vector<int>{-1, 0, 2}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(VirtualClock, SleepsJumpToTheirDeadlineAndAreRecorded) {
  VirtualClock clock;
  const Instant start = clock.now();
  EXPECT_TRUE(clock.sleep_for(2s, {}));
  clock.advance(500ms);
  EXPECT_TRUE(clock.sleep_until(start + 1s, {}));  // already past: a zero-length sleep
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.sleep_for(1s, stop.get_token()));
  EXPECT_EQ(clock.now() - start, 2500ms);
  EXPECT_EQ(clock.sleeps(), (std::vector<Duration>{2s, 0s}));
  // The calendar time starts at the Unix epoch and moves with the clock.
  EXPECT_EQ(clock.wall_now(), WallTime{} + 2500ms);
}

TEST(SteadyClock, SleepEndsEarlyOnStop) {
  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(steady_clock().sleep_for(1h, stop.get_token()));
  stopper.join();
  EXPECT_TRUE(steady_clock().sleep_for(1ms, {}));
}

}  // namespace
}  // namespace libdrov::base::runtime
