// An elastic pool of threads: a posted job runs on an idle thread, or on a new one while fewer
// than `max_threads` exist, else it waits in FIFO order. Threads above `min_threads` leave after
// `idle_timeout` without work. Jobs must not throw (package_task wraps them). post() may be
// called from any thread, including pool threads; it throws only when no thread exists and none
// can be started, and then the job will not run. Destruction waits for running jobs.
// wait_idle() lets a thread outside the pool wait for every job to be done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace libdrov::base::runtime {

class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle_timeout);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  void post(std::move_only_function<void()> job);

  std::size_t thread_count() const;

  // Waits until no job runs or waits, or until `deadline`; whether the pool was idle. Not from a
  // pool thread (its own job would never be done).
  bool wait_idle(std::chrono::steady_clock::time_point deadline);

 private:
  void run_thread();

  const std::string name_;
  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable exit_cv_;
  std::condition_variable idle_cv_;  // a thread went idle or left
  struct Job {
    std::uint64_t number;  // in posting order, so that a post can find its own job again
    std::move_only_function<void()> run;
  };
  std::deque<Job> jobs_;      // guarded by mutex_
  std::uint64_t posted_ = 0;  // guarded by mutex_
  std::size_t threads_ = 0;   // guarded by mutex_
  std::size_t idle_ = 0;      // guarded by mutex_
  bool stopping_ = false;     // guarded by mutex_
};

}  // namespace libdrov::base::runtime
