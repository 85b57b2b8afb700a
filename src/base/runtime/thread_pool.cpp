#include "base/runtime/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace libdrov::base::runtime {

ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)),
      min_threads_(min_threads),
      max_threads_(max_threads < 1 ? 1 : max_threads),
      idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_cv_.notify_all();
  exit_cv_.wait(lock, [&] { return threads_ == 0; });
}

void ThreadPool::post(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  const std::uint64_t number = ++posted_;
  jobs_.push_back({number, std::move(job)});
  if (idle_ >= jobs_.size()) {
    work_cv_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;
  ++threads_;
  lock.unlock();
  try {
    std::thread(&ThreadPool::run_thread, this).detach();
  } catch (...) {
    // No thread could start (out of threads, or of memory for its stack), and none is counted.
    // With a thread left, the job waits for it. With none, nothing would run the job: unless a
    // thread that has gone since took it, it is taken back and the failure goes to the caller.
    lock.lock();
    --threads_;
    exit_cv_.notify_all();
    idle_cv_.notify_all();
    if (threads_ > 0) return;
    const auto mine = std::ranges::find(jobs_, number, &Job::number);
    if (mine == jobs_.end()) return;
    jobs_.erase(mine);
    throw;
  }
}

bool ThreadPool::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_cv_.wait_until(lock, deadline, [&] { return jobs_.empty() && idle_ == threads_; });
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void ThreadPool::run_thread() {
  // Names show in debuggers and `ps -L`; the kernel keeps 15 bytes.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front().run);
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    idle_cv_.notify_all();
    const bool woke = work_cv_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woke && threads_ > min_threads_) break;
  }
  --threads_;
  exit_cv_.notify_all();
  idle_cv_.notify_all();
}

}  // namespace libdrov::base::runtime
