#include "base/http/transfer_pool.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace libdrov::base::http::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Longest single poll: a bound on how long a driver can miss a hand-over it was not woken for.
constexpr auto kPollSlice = std::chrono::milliseconds(200);
// Longest single wait of a thread that is not driving, so deadlines are re-checked.
constexpr auto kWaitSlice = std::chrono::seconds(1);

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The code of a status line "HTTP/1.1 200 OK" or "HTTP/2 200", or 0.
int parse_status(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  int code = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), code);
  if (ec != std::errc() || end != rest.data() + 3) return 0;
  return code;
}

}  // namespace

Transfer::~Transfer() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (header_list != nullptr) curl_slist_free_all(header_list);
}

TransferPool::TransferPool(Settings settings) : share_(curl_share_init()), multi_(curl_multi_init()) {
  if (multi_ != nullptr && settings.max_connects >= 0) {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, settings.max_connects);
  }
  if (share_ != nullptr) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &TransferPool::lock_share);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &TransferPool::unlock_share);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

void TransferPool::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  auto* pool = static_cast<TransferPool*>(user);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) pool->share_locks_[data].lock();
}

void TransferPool::unlock_share(CURL*, curl_lock_data data, void* user) {
  auto* pool = static_cast<TransferPool*>(user);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) pool->share_locks_[data].unlock();
}

TransferPool::~TransferPool() {
  // Every client and stream holds the pool, so no thread drives any more.
  for (auto& [easy, transfer] : live_) curl_multi_remove_handle(multi_, easy);
  live_.clear();
  ops_.clear();
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  // Only now is no easy handle left that uses the share.
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void TransferPool::queue(Op op) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    ops_.push_back(std::move(op));
    // A driver may be inside curl_multi_poll; without one, the next driver applies the op first.
    wake = driving_;
  }
  if (wake && multi_ != nullptr) curl_multi_wakeup(multi_);
}

void TransferPool::start(std::shared_ptr<Transfer> transfer) {
  {
    std::lock_guard lock(mutex_);
    transfer->buffer = take_idle();
  }
  queue({OpKind::Add, std::move(transfer)});
}

std::string TransferPool::take_idle() {
  if (idle_.empty()) return {};
  std::string buffer = std::move(idle_.back());
  idle_.pop_back();
  return buffer;
}

void TransferPool::keep_idle(std::string buffer) {
  if (idle_.size() >= kIdleBuffers || buffer.capacity() < kMinIdleRoom || buffer.capacity() > kMaxIdleRoom)
    return;
  buffer.clear();
  idle_.push_back(std::move(buffer));
}

void TransferPool::recycle(std::string buffer) {
  std::lock_guard lock(mutex_);
  keep_idle(std::move(buffer));
}

void TransferPool::finish(std::shared_ptr<Transfer> transfer) {
  queue({OpKind::Remove, std::move(transfer)});
  std::unique_lock lock(mutex_);
  if (driving_) return;  // the driver applies it on its next round
  driving_ = true;
  release_driver(lock);
}

void TransferPool::apply_ops() {
  std::vector<Op> ops;
  {
    std::lock_guard lock(mutex_);
    ops.swap(ops_);
  }
  for (Op& op : ops) {
    Transfer& transfer = *op.transfer;
    switch (op.kind) {
      case OpKind::Add:
        if (curl_multi_add_handle(multi_, transfer.easy) == CURLM_OK) {
          live_.emplace(transfer.easy, op.transfer);
        } else {
          std::lock_guard lock(mutex_);
          transfer.done = true;
          transfer.result = CURLE_OUT_OF_MEMORY;
          transfer.error_text = "could not add the transfer to the connection pool";
          changed_.notify_all();
        }
        break;
      case OpKind::Resume:
        // Resuming may deliver held-back data at once, through on_write, which takes mutex_.
        if (live_.contains(transfer.easy)) curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
        break;
      case OpKind::Remove: {
        if (live_.erase(transfer.easy) > 0) curl_multi_remove_handle(multi_, transfer.easy);
        // Out of the multi handle, nothing writes to the buffer any more.
        std::lock_guard lock(mutex_);
        keep_idle(std::move(transfer.buffer));
        break;
      }
    }
  }
  // Dropping `ops` here may destroy removed transfers, outside the lock.
}

void TransferPool::perform() {
  int running = 0;
  curl_multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    auto found = live_.find(easy);
    if (found == live_.end()) continue;
    Transfer& transfer = *found->second;
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    std::lock_guard lock(mutex_);
    transfer.done = true;
    transfer.result = result;
    transfer.os_errno = os_errno;
    transfer.error_text = transfer.curl_error;
    if (result == CURLE_OK) transfer.headers_done = true;
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  if (std::exchange(delivered_, false)) changed_.notify_all();
}

void TransferPool::poll(std::stop_token stop, Clock::time_point deadline) {
  std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_); });
  if (stop.stop_requested()) return;
  const auto now = Clock::now();
  if (now >= deadline) return;
  const auto slice = std::min<Clock::duration>(deadline - now, kPollSlice);
  const int timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
  curl_multi_poll(multi_, nullptr, 0, timeout_ms, nullptr);
}

void TransferPool::release_driver(std::unique_lock<std::mutex>& lock) {
  while (!ops_.empty()) {
    lock.unlock();
    apply_ops();
    lock.lock();
  }
  driving_ = false;
  changed_.notify_all();
}

WaitEnd TransferPool::wait(Transfer& transfer, const std::function<bool(const Transfer&)>& ready,
                           std::stop_token stop, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (ready(transfer)) return WaitEnd::Ready;
    if (stop.stop_requested()) return WaitEnd::Cancelled;
    const auto now = Clock::now();
    if (now >= deadline) return WaitEnd::TimedOut;
    if (multi_ == nullptr) {
      transfer.done = true;
      transfer.result = CURLE_OUT_OF_MEMORY;
      transfer.error_text = "no connection pool";
      continue;
    }
    if (driving_) {
      changed_.wait_until(lock, stop, std::min(deadline, now + kWaitSlice),
                          [&] { return ready(transfer) || !driving_; });
      continue;
    }
    driving_ = true;
    lock.unlock();
    apply_ops();
    perform();
    lock.lock();
    if (!ready(transfer)) {
      lock.unlock();
      poll(stop, deadline);
      apply_ops();
      perform();
      lock.lock();
    }
    release_driver(lock);
  }
}

TransferPool::Head TransferPool::read_head(const Transfer& transfer) {
  std::lock_guard lock(mutex_);
  Head head;
  head.complete = transfer.headers_done && transfer.status >= 200;
  head.status = transfer.status;
  head.headers = transfer.headers;
  head.result = transfer.result;
  head.os_errno = transfer.os_errno;
  head.error_text = transfer.error_text;
  return head;
}

BodyPiece TransferPool::take_body(const std::shared_ptr<Transfer>& owned, std::string spare) {
  Transfer& transfer = *owned;
  BodyPiece piece;
  bool resume = false;
  spare.clear();
  {
    std::lock_guard lock(mutex_);
    if (spare.capacity() < kMinIdleRoom && !idle_.empty()) spare = take_idle();
    piece.data.swap(transfer.buffer);
    transfer.buffer.swap(spare);
    if (piece.data.empty() && transfer.done) {
      piece.done = true;
      piece.result = transfer.result;
      piece.os_errno = transfer.os_errno;
      piece.error_text = transfer.error_text;
    }
    if (transfer.paused) {
      transfer.paused = false;
      resume = true;
    }
  }
  if (resume) queue({OpKind::Resume, owned});
  return piece;
}

size_t TransferPool::store_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line = trim(std::string_view(data, bytes));
  if (bytes == 0) return 0;
  std::lock_guard lock(transfer->pool->mutex_);
  // Trailers of a chunked body come through here too; the head is complete by then.
  if (transfer->headers_done) return bytes;
  transfer->header_bytes += bytes;
  if (transfer->header_bytes > kMaxHeaderBytes) return 0;
  const std::string_view raw(data, bytes);
  if (raw.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer came before, or this is the first one.
    transfer->status = parse_status(line);
    transfer->headers.clear();
  } else if (line.empty()) {
    if (transfer->status >= 200) {
      transfer->headers_done = true;
      transfer->pool->changed_.notify_all();
    }
  } else if ((raw.front() == ' ' || raw.front() == '\t') && !transfer->headers.empty()) {
    transfer->headers.back().value += ' ';
    transfer->headers.back().value += line;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer->headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return bytes;
}

size_t TransferPool::store_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::lock_guard lock(transfer->pool->mutex_);
  transfer->headers_done = true;
  if (transfer->buffer.size() >= kMaxBuffered) {
    // curl keeps these bytes and hands them over again once the reader resumes the transfer.
    transfer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer->buffer.append(data, bytes);
  // One network read brings many writes: perform() wakes the readers once for all of them.
  transfer->pool->delivered_ = true;
  return bytes;
}

// curl calls these from C: an exception (only bad_alloc is possible) must not cross it, so it
// becomes a write failure of the transfer.
size_t TransferPool::on_header(char* data, size_t size, size_t count, void* user) {
  try {
    return store_header(data, size, count, user);
  } catch (...) {
    return 0;
  }
}

size_t TransferPool::on_write(char* data, size_t size, size_t count, void* user) {
  try {
    return store_body(data, size, count, user);
  } catch (...) {
    return 0;
  }
}

}  // namespace libdrov::base::http::detail
