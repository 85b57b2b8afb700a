// The connection pool of one client: one curl multi handle whose transfers are driven by
// whichever waiting thread holds the driver role (one at a time), so any thread may wait on any
// transfer, connections are reused across requests and h2 streams share a connection.
// Internal to the HTTP client. All methods are thread-safe; waits are cancellable and bounded.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/http/message.h"

namespace libdrov::base::http::detail {

class TransferPool;

// One HTTP exchange. The easy handle and everything it points at live here; a transfer is
// destroyed only after the pool has removed it from the multi handle.
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  TransferPool* pool = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;                              // the upload; curl reads it in place
  std::shared_ptr<const std::string> ca_bundle;  // trust anchors curl reads in place, or null
  char curl_error[CURL_ERROR_SIZE] = {};

  // Guarded by the pool's mutex_.
  int status = 0;
  Headers headers;
  std::size_t header_bytes = 0;
  bool headers_done = false;
  std::string buffer;  // body bytes not yet taken, bounded by kMaxBuffered plus one write
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  long os_errno = 0;
  std::string error_text;
};

// What a wait ended with.
enum class WaitEnd { Ready, Cancelled, TimedOut };

// Body bytes taken out of a transfer.
struct BodyPiece {
  std::string data;
  bool done = false;  // set only once `data` is empty and the transfer has finished
  CURLcode result = CURLE_OK;
  long os_errno = 0;
  std::string error_text;
};

class TransferPool {
 public:
  // Largest number of body bytes held for a reader before the transfer is paused.
  static constexpr std::size_t kMaxBuffered = 256 * 1024;
  static constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
  // Body buffers of ended transfers are kept for their room, so that the next transfer's bytes
  // land in memory that is already there instead of growing a new buffer from nothing: at most
  // kIdleBuffers (a stream circulates two, its reader's and the transfer's), none with less room
  // than kMinIdleRoom or more than kMaxIdleRoom.
  static constexpr std::size_t kIdleBuffers = 2;
  static constexpr std::size_t kMinIdleRoom = 16 * 1024;
  static constexpr std::size_t kMaxIdleRoom = 4 * kMaxBuffered;

  struct Settings {
    long max_connects = -1;  // connections kept for reuse; -1 keeps curl's default
  };

  explicit TransferPool(Settings settings);
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;
  ~TransferPool();

  // The share handle a transfer's easy handle joins (TLS sessions), or null.
  CURLSH* share() const { return share_; }

  // Hands a configured transfer to the pool; it starts on the next drive.
  void start(std::shared_ptr<Transfer> transfer);

  // Waits until `ready(transfer)` holds (checked under the pool's lock), the stop is requested or
  // `deadline` passes, driving all transfers while no other thread does.
  WaitEnd wait(Transfer& transfer, const std::function<bool(const Transfer&)>& ready, std::stop_token stop,
               std::chrono::steady_clock::time_point deadline);

  struct Head {
    bool complete = false;  // the final status line and headers are in
    int status = 0;
    Headers headers;
    CURLcode result = CURLE_OK;  // meaningful when the transfer ended without a head
    long os_errno = 0;
    std::string error_text;
  };
  Head read_head(const Transfer& transfer);

  // Takes the buffered body bytes (resuming a paused transfer), or reports the end. `spare`,
  // emptied, becomes the transfer's buffer, so that a reader handing back the string of its last
  // piece lets the next batch land in room that is already there; a spare without room of its
  // own is replaced by an idle buffer when there is one.
  BodyPiece take_body(const std::shared_ptr<Transfer>& transfer, std::string spare = {});

  // Keeps `buffer`'s room for a later transfer (a reader's string once its body has ended).
  void recycle(std::string buffer);

  // Ends the transfer: it is removed from the multi handle and destroyed on the next drive (at
  // once when no thread drives). A finished transfer leaves its connection in the pool.
  void finish(std::shared_ptr<Transfer> transfer);

  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_write(char* data, size_t size, size_t count, void* user);

 private:
  static size_t store_header(char* data, size_t size, size_t count, void* user);
  static size_t store_body(char* data, size_t size, size_t count, void* user);

  enum class OpKind { Add, Resume, Remove };
  struct Op {
    OpKind kind;
    std::shared_ptr<Transfer> transfer;
  };

  void queue(Op op);
  // Called by the driver only, without mutex_ held.
  void apply_ops();
  void perform();
  void poll(std::stop_token stop, std::chrono::steady_clock::time_point deadline);
  // Gives up the driver role after applying what was queued meanwhile; `lock` holds mutex_.
  void release_driver(std::unique_lock<std::mutex>& lock);

  // With mutex_ held: an idle buffer (empty when none is kept), and keeping one.
  std::string take_idle();
  void keep_idle(std::string buffer);

  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock_share(CURL*, curl_lock_data data, void* user);

  // TLS sessions are cached per easy handle unless shared; every request has a new one. Easy
  // handles join it while they are set up on the caller's thread, hence the locks.
  CURLSH* share_ = nullptr;
  std::mutex share_locks_[CURL_LOCK_DATA_LAST];
  CURLM* multi_ = nullptr;                                     // used only by the driver (or the destructor)
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> live_;  // driver only: transfers in multi_

  std::mutex mutex_;
  std::condition_variable_any changed_;  // with mutex_: data, ends and driver hand-overs
  bool driving_ = false;                 // guarded by mutex_
  bool delivered_ = false;               // guarded by mutex_: body bytes came in this perform()
  std::vector<Op> ops_;                  // guarded by mutex_
  std::vector<std::string> idle_;        // guarded by mutex_: empty buffers kept for their room
};

}  // namespace libdrov::base::http::detail
