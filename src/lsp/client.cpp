/*
 * Runs a language server as a child process and speaks JSON-RPC with it over the child's stdin and
 * stdout. Calling threads write frames under write_mutex_, while one reader thread per client
 * parses the output and hands a response to the request waiting under its id. Published
 * diagnostics go into a store under store_mutex_, whose condition variable wakes the threads
 * waiting for a newer list. A client is handed out only after the initialize handshake; its
 * destructor says shutdown and exit, ends the process and joins the reader. A process-wide
 * registry covers clients still alive when the host exits.
 */
#include "lsp/client.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "base/process/pipe_io.h"
#include "base/url/percent_encoding.h"
#include "logging/logging.h"

namespace libdrov::lsp {

namespace jsonrpc = base::jsonrpc;
namespace process = base::process;
using base::runtime::Wait;

namespace {

constexpr std::size_t kReadChunk = 8192;
// How long a released server has to answer "shutdown", and then to end after "exit" before its
// group is ended (TERM, this grace again, KILL).
constexpr std::chrono::milliseconds kShutdownGrace{2000};
constexpr std::chrono::milliseconds kExitGrace{1000};
// What a goodbye at host exit may spend writing to one server.
constexpr std::chrono::milliseconds kGoodbyeWrite{50};

// A non-negative integer id that fits 32 bits; none for texts and everything else.
std::optional<std::uint32_t> numeric_id(const std::optional<nlohmann::json>& id) {
  if (!id) return std::nullopt;
  // The bounds keep the cast from wrapping onto another request's id: 4294967296 would become 0,
  // and -1 would become 4294967295. Both give none instead.
  if (id->is_number_unsigned()) {
    const auto v = id->get<std::uint64_t>();
    if (v <= UINT32_MAX) return static_cast<std::uint32_t>(v);
  } else if (id->is_number_integer()) {
    const auto v = id->get<std::int64_t>();
    if (v >= 0 && v <= static_cast<std::int64_t>(UINT32_MAX)) return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

// Where a published list is stored: the decoded path of a file URI, else the URI itself.
std::string document_key(const std::string& uri) { return base::url::file_uri_path(uri).value_or(uri); }

}  // namespace

// The clients alive in this process, so that the host's exit can say goodbye to their servers
// before the process seam ends them. Like that seam's registry, the exit handler keeps the lock:
// a reader woken by its server's end, or a client going, then waits for the end of the process
// instead of running into objects the exit destroys; the exiting thread itself goes on.
class LiveServers {
 public:
  static LiveServers& shared() {
    // Never destroyed: the exit handler and threads still running at exit find it intact.
    static LiveServers* servers = [] {
      auto* made = new LiveServers;
      // Handlers registered with atexit run in reverse order, so this one, registered when the
      // registry is first used, runs before those registered earlier.
      std::atexit([] { LiveServers::shared().say_goodbye_all(); });
      return made;
    }();
    return *servers;
  }

  void add(LspClient* client) {
    const auto guard = lock();
    clients_.insert(client);
  }
  void remove(LspClient* client) {
    const auto guard = lock();
    clients_.erase(client);
  }
  // Once exit has begun the mutex is never released, so any thread but the exiting one blocks here
  // for good. Before that, the call costs one atomic load and leaves the mutex alone.
  void park_if_exiting() {
    if (exiting_.load(std::memory_order_acquire)) (void)lock();
  }

 private:
  std::unique_lock<std::mutex> lock() {
    // The exiting thread already owns mutex_, which is not recursive, so it gets an empty lock and
    // goes on. Reading exit_thread_ without the mutex is sound because it is written before the
    // release store of exiting_ and read only after the acquire load saw true.
    if (exiting_.load(std::memory_order_acquire) && std::this_thread::get_id() == exit_thread_) return {};
    return std::unique_lock(mutex_);
  }

  void say_goodbye_all() {
    mutex_.lock();  // never released
    exit_thread_ = std::this_thread::get_id();
    exiting_.store(true, std::memory_order_release);
    for (LspClient* client : clients_) client->say_goodbye();
  }

  std::mutex mutex_;
  std::set<LspClient*> clients_;  // guarded by mutex_
  std::atomic<bool> exiting_{false};
  std::thread::id exit_thread_;  // written before exiting_ is set, then only read
};

base::Result<std::unique_ptr<LspClient>> LspClient::start(ClientOptions options, std::stop_token stop) {
  process::ChildRequest request;
  request.argv.push_back(options.command);
  request.argv.insert(request.argv.end(), options.args.begin(), options.args.end());
  request.stdin_stream = process::Stdio::pipe();
  request.stdout_stream = process::Stdio::pipe();
  // Nothing here reads the server's stderr, and a pipe that nobody drains would fill up and block
  // the server.
  request.stderr_stream = process::Stdio::null();
  auto child = process::ChildProcess::start(request);
  if (!child) return base::fail("Failed to spawn LSP server: " + child.error().message);
  if (!child->stdin_pipe().valid()) return base::fail("Failed to get stdin");
  if (!child->stdout_pipe().valid()) return base::fail("Failed to get stdout");

  // From here on an early return destroys the client, and its destructor takes it off the
  // registry, ends the child and joins the reader. Until initialized_ is set, that path skips the
  // shutdown request.
  std::unique_ptr<LspClient> client(new LspClient(std::move(options), std::move(*child)));
  LiveServers::shared().add(client.get());
  // The reader has to run before "initialize" is sent, since it is what delivers the answer. It
  // owns the output descriptor; the raw client pointer stays valid because shut_down joins the
  // thread before the members go.
  client->reader_ =
      std::jthread([raw = client.get(), out = std::move(client->child_.stdout_pipe())](
                       std::stop_token reading) mutable { raw->read_output(std::move(out), reading); });

  nlohmann::json params = nlohmann::json::object();
  params["processId"] = static_cast<std::int64_t>(::getpid());
  if (client->options_.root) params["rootUri"] = base::url::file_uri(*client->options_.root);
  // versionSupport asks servers to say which document version a list belongs to.
  params["capabilities"] = {
      {"textDocument", {{"publishDiagnostics", {{"relatedInformation", true}, {"versionSupport", true}}}}}};
  auto answer = client->request("initialize", params, stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // A failed result above means that no answer came; an answer that did come can still carry the
  // server's own error.
  if (answer->error) {
    return base::fail("Initialize failed: " +
                      response_error_display(answer->error->code, answer->error->message));
  }
  if (auto sent = client->notify("initialized", nlohmann::json::object()); !sent) {
    return std::unexpected(std::move(sent.error()));
  }
  client->initialized_.store(true, std::memory_order_release);
  logging::log_info(kClientLogTarget, "LSP server '{}' initialized", client->options_.name);
  return client;
}

LspClient::LspClient(ClientOptions options, process::ChildProcess child)
    : options_(std::move(options)), child_(std::move(child)) {}

LspClient::~LspClient() {
  // Leaving the registry comes first, so the exit handler cannot reach a client that is being torn
  // down. If exit has already begun, another thread stays blocked in this call.
  LiveServers::shared().remove(this);
  shut_down();
}

void LspClient::shut_down() {
  // Set before anything is closed, so that the reader logs the expected end of output at debug
  // level rather than as an error.
  shutting_down_.store(true, std::memory_order_release);
  bool said_exit = false;
  // Any answer to "shutdown" counts, even an error response, and "exit" follows only after one.
  // Without both, the wait below is skipped and the process is terminated at once.
  if (initialized()) {
    // The protocol's way out; a server that does not answer in time is ended below.
    if (exchange("shutdown", nullptr, kShutdownGrace, {}))
      said_exit = static_cast<bool>(notify("exit", nullptr));
  }
  {
    // The lock keeps the descriptor from being closed under a thread still writing, such as the
    // reader answering a server request. Later writers find the pipe invalid and fail in
    // write_frame.
    const std::lock_guard guard(write_mutex_);
    child_.stdin_pipe().reset();
  }
  if (!said_exit || !child_.wait(Wait::within(kExitGrace))) child_.terminate(kExitGrace);
  // Only a process that left the server's group can still hold the output open.
  reader_.request_stop();
  if (reader_.joinable()) reader_.join();
}

void LspClient::say_goodbye() {
  // Only tries the lock: a writer on another thread may hold it for its whole timeout, and the
  // host's exit must not wait for that. Such a server simply gets no goodbye.
  std::unique_lock guard(write_mutex_, std::try_to_lock);
  if (!guard.owns_lock() || !child_.stdin_pipe().valid() || !initialized()) return;
  // Both messages go out in one write, with no wait for the answer to "shutdown". The unsent rest
  // of an earlier frame leads, or the server would read the goodbye as part of that frame's body.
  const std::string frames = unsent_ + request_frame(next_id_.fetch_add(1), "shutdown", nullptr) +
                             notification_frame("exit", nullptr);
  (void)process::write_all(child_.stdin_pipe().get(), frames, Wait::within(kGoodbyeWrite));
}

base::Result<jsonrpc::JsonRpcResponse> LspClient::request(std::string_view method,
                                                          const nlohmann::json& params,
                                                          std::stop_token stop) {
  return exchange(method, params, options_.timeout, std::move(stop));
}

base::Result<jsonrpc::JsonRpcResponse> LspClient::exchange(std::string_view method,
                                                           const nlohmann::json& params,
                                                           std::chrono::milliseconds limit,
                                                           std::stop_token stop) {
  const std::uint32_t id = next_id_.fetch_add(1);
  auto [sender, receiver] = base::runtime::oneshot<jsonrpc::JsonRpcResponse>();
  {
    // The sender is registered before the frame is written, because the reader may receive the
    // answer before write_frame returns. Checking reader_ended_ under the same mutex means a
    // request is either refused here or dropped by end_reading; otherwise one added after the
    // reader's end would wait out its whole limit.
    const std::lock_guard guard(pending_mutex_);
    if (reader_ended_) return base::fail("channel closed");
    pending_.insert_or_assign(id, std::move(sender));
  }
  // Used when the caller gives up. An answer that arrives later finds no entry under its id, and
  // handle drops it.
  auto forget = [&] {
    const std::lock_guard guard(pending_mutex_);
    pending_.erase(id);
  };
  if (auto wrote = write_frame(request_frame(id, method, params), Wait::within(limit, stop)); !wrote) {
    forget();
    return std::unexpected(std::move(wrote.error()));
  }
  // The answer gets a fresh limit, counted from the end of the write. With kShutdownGrace that is
  // up to 2000 ms for writing and another 2000 ms for waiting, apart from any wait for
  // write_mutex_.
  auto got = receiver.recv_until(std::chrono::steady_clock::now() + limit, stop);
  if (got) return std::move(*got);
  forget();
  switch (got.error()) {
    case base::runtime::RecvError::Closed: return base::fail("channel closed");
    case base::runtime::RecvError::Cancelled: return base::fail("Request cancelled");
    case base::runtime::RecvError::TimedOut: return base::fail("Request timeout");
  }
  return base::fail("Request timeout");
}

base::Result<void> LspClient::notify(std::string_view method, const nlohmann::json& params) {
  return write_frame(notification_frame(method, params), Wait::within(options_.timeout));
}

base::Result<void> LspClient::write_frame(const std::string& frame, const Wait& wait) {
  const std::lock_guard guard(write_mutex_);
  if (!child_.stdin_pipe().valid()) return base::fail("Failed to write to LSP server: its input is closed");
  // The rest of a frame an earlier write gave up on goes first: the server reads frames by their
  // length, and a new one begun inside it would make it read everything after as one body.
  if (!unsent_.empty()) {
    const process::IoResult rest = process::write_all(child_.stdin_pipe().get(), unsent_, wait);
    unsent_.erase(0, rest.bytes);
    // The new frame is not begun until the old rest is out completely, so the caller gets the
    // error and none of its own frame was sent.
    if (rest.end != process::IoEnd::Done) return write_failure(rest);
  }
  const process::IoResult wrote = process::write_all(child_.stdin_pipe().get(), frame, wait);
  // If 60 bytes of a 100-byte frame went out before the time ran out, the last 40 are kept for the
  // next write, although this caller is told it failed. With nothing written the frame can be
  // dropped whole, and after a failed write no rest is kept.
  if (wrote.end != process::IoEnd::Failed && wrote.bytes > 0 && wrote.bytes < frame.size()) {
    unsent_ = frame.substr(wrote.bytes);
  }
  return write_failure(wrote);
}

base::Result<void> LspClient::write_failure(const process::IoResult& wrote) {
  switch (wrote.end) {
    case process::IoEnd::Done: return {};
    case process::IoEnd::TimedOut: return base::fail("Request timeout");
    case process::IoEnd::Cancelled: return base::fail("Request cancelled");
    case process::IoEnd::Failed:
      return base::fail(std::string("Failed to write to LSP server: ") + std::strerror(wrote.error));
  }
  return {};
}

base::Result<LspClient::Sync> LspClient::sync_document(const std::string& path, const std::string& text) {
  // Held across the send, so that two threads syncing the same path cannot send their versions out
  // of order. The locks nest in one direction: documents_mutex_ first, then store_mutex_ or
  // write_mutex_.
  const std::lock_guard guard(documents_mutex_);
  Sync sync;
  {
    const std::lock_guard store_guard(store_mutex_);
    // Read before the text is sent: a list that arrives while notify is still running then already
    // counts as newer.
    sync.after = publications_;
  }
  const std::string uri = base::url::file_uri(path);
  const auto open = documents_.find(path);
  // Taken before the send for the same reason: publish_delay ignores lists received before this
  // moment, and a quick server may publish before notify returns.
  const auto started = std::chrono::steady_clock::now();
  base::Result<void> sent;
  if (open == documents_.end()) {
    sync.version = 1;
    sent = notify(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", uri}, {"languageId", options_.name}, {"version", 1}, {"text", text}}}});
  } else {
    // The first sync of a path opens it as version 1, the next sends version 2, and so on. A
    // change without a range replaces the whole document, so no difference has to be computed.
    sync.version = open->second.version + 1;
    sent = notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", sync.version}}},
                                             {"contentChanges", nlohmann::json::array({{{"text", text}}})}});
  }
  if (!sent) return std::unexpected(std::move(sent.error()));
  documents_[path] = Shown{sync.version, started};
  return sync;
}

std::optional<std::chrono::steady_clock::duration> LspClient::publish_delay(const std::string& path) const {
  std::chrono::steady_clock::time_point sent;
  std::int64_t version = 0;
  {
    // Copied out so that the two mutexes are not held together. This lock can take a while to get,
    // as sync_document keeps it during its write.
    const std::lock_guard guard(documents_mutex_);
    const auto shown = documents_.find(path);
    if (shown == documents_.end()) return std::nullopt;
    sent = shown->second.sent;
    version = shown->second.version;
  }
  const std::lock_guard guard(store_mutex_);
  const auto found = store_.find(path);
  // For version 3 sent at 10.0 s, a list received at 10.4 s gives 400 ms if it names version 3 or
  // no version. One naming version 2 describes older text and gives none.
  if (found == store_.end() || found->second.received < sent) return std::nullopt;
  if (found->second.version && *found->second.version < version) return std::nullopt;
  return found->second.received - sent;
}

std::vector<Diagnostic> LspClient::wait_for_diagnostics(const std::string& path, Sync sync,
                                                        const Wait& wait) {
  std::unique_lock lock(store_mutex_);
  auto ready = [&] {
    if (output_ended_) return true;
    const auto found = store_.find(path);
    if (found == store_.end()) return false;
    const Published& p = found->second;
    // With a sync of version 3 and after 7, a list naming version 2 keeps the wait going even at
    // serial 8, while a list without a version passes at serial 8. The end of the output also ends
    // the wait, as nothing more can arrive.
    return p.version ? *p.version >= sync.version : p.serial > sync.after;
  };
  if (wait.has_deadline()) {
    published_.wait_until(lock, wait.stop, wait.deadline, ready);
  } else {
    published_.wait(lock, wait.stop, ready);
  }
  // Reached after a timeout or stop as well, so the result may be an older list. An empty one can
  // mean that nothing was published for this path. Keys are the paths decoded from the server's
  // URIs, so another spelling of the same path finds nothing.
  const auto found = store_.find(path);
  return found == store_.end() ? std::vector<Diagnostic>{} : found->second.diagnostics;
}

std::vector<Diagnostic> LspClient::diagnostics_for(const std::string& path) const {
  const std::lock_guard guard(store_mutex_);
  const auto found = store_.find(path);
  return found == store_.end() ? std::vector<Diagnostic>{} : found->second.diagnostics;
}

DocumentDiagnostics LspClient::all_diagnostics() const {
  // Copies the lists under the lock, so the caller's result is unaffected when the reader replaces
  // an entry later.
  const std::lock_guard guard(store_mutex_);
  DocumentDiagnostics out;
  for (const auto& [key, published] : store_) out.emplace(key, published.diagnostics);
  return out;
}

void LspClient::read_output(process::OwnedFd out, std::stop_token stop) {
  MessageReader reader;
  std::vector<IncomingMessage> messages;
  std::array<char, kReadChunk> buffer{};
  std::optional<std::string> failure;
  const process::IoResult read = process::read_until_end(
      out.get(), buffer, Wait::until_stopped(std::move(stop)), [&](std::string_view bytes) {
        // Checked before client state is touched, because the host's exit may be what woke this
        // thread.
        process::park_if_host_exiting();
        LiveServers::shared().park_if_exiting();
        messages.clear();
        const base::Result<void> fed = reader.feed(bytes, messages);
        // Messages completed before a framing error in the same chunk are still delivered; the
        // error then ends the reading.
        for (IncomingMessage& message : messages) handle(std::move(message));
        if (!fed) failure = fed.error().message;
        return fed.has_value();
      });
  process::park_if_host_exiting();
  LiveServers::shared().park_if_exiting();
  // A framing error explains the end better than the read result does, so it is kept when there is
  // one.
  if (!failure) {
    switch (read.end) {
      case process::IoEnd::Done: {
        const base::Result<void> end = reader.finish();
        failure = end ? std::string("the server's output ended") : end.error().message;
        break;
      }
      case process::IoEnd::Cancelled: failure = "reading was stopped"; break;
      case process::IoEnd::TimedOut: failure = "reading timed out"; break;
      case process::IoEnd::Failed: failure = std::strerror(read.error); break;
    }
  }
  end_reading(*failure);
}

void LspClient::end_reading(const std::string& why) {
  if (shutting_down_.load(std::memory_order_acquire)) {
    logging::log_debug(kClientLogTarget, "Error reading message: {}", why);
  } else {
    logging::log_error(kClientLogTarget, "Error reading message: {}", why);
  }
  {
    // Dropping the senders ends every waiting request with "channel closed".
    const std::lock_guard guard(pending_mutex_);
    reader_ended_ = true;
    pending_.clear();
  }
  {
    // Setting the flag under the mutex keeps a waiter from missing it between testing its
    // condition and going to sleep.
    const std::lock_guard guard(store_mutex_);
    output_ended_ = true;
  }
  published_.notify_all();
}

// Runs on the reader thread, so whatever blocks here also holds up every later message from this
// server.
void LspClient::handle(IncomingMessage message) {
  switch (message.kind) {
    case IncomingMessage::Kind::Unreadable: return;
    case IncomingMessage::Kind::Response: {
      const auto id = numeric_id(message.response.id);
      if (!id) return;
      std::optional<base::runtime::OneShotSender<jsonrpc::JsonRpcResponse>> waiter;
      {
        // Taking the sender out under the lock lets exactly one side finish the request: a second
        // answer with the same id finds nothing. Sending waits until the lock is released, so the
        // woken thread does not run into it.
        const std::lock_guard guard(pending_mutex_);
        const auto found = pending_.find(*id);
        if (found == pending_.end()) return;
        waiter.emplace(std::move(found->second));
        pending_.erase(found);
      }
      waiter->send(std::move(message.response));
      return;
    }
    case IncomingMessage::Kind::ServerRequest: answer(message.request); return;
    case IncomingMessage::Kind::ServerNotification: {
      if (message.request.method != "textDocument/publishDiagnostics" || message.request.params.is_null())
        return;
      auto params = read_publish_diagnostics(message.request.params);
      if (params) store(std::move(*params));
      return;
    }
  }
}

// Unknown methods get an error reply rather than silence, since the server may be waiting for an
// answer. The write is bounded because no output is read while it lasts.
void LspClient::answer(const jsonrpc::ServerRequest& request) {
  std::string frame;
  if (request.method == "workspace/configuration") {
    // No settings of our own: the server keeps its defaults for every item asked about.
    nlohmann::json nulls = nlohmann::json::array();
    const nlohmann::json* items = request.params.is_object() && request.params.contains("items")
                                      ? &request.params.at("items")
                                      : nullptr;
    if (items && items->is_array()) {
      // The reply needs one entry per item asked about: three items give [null, null, null], and
      // missing items give an empty array.
      for (std::size_t i = 0; i < items->size(); ++i) nulls.push_back(nullptr);
    }
    frame = result_frame(request.id, nulls);
  } else {
    frame = error_frame(request.id, jsonrpc::kMethodNotFound, "Method not found");
  }
  if (auto wrote = write_frame(frame, Wait::within(options_.timeout)); !wrote) {
    logging::log_warn(kClientLogTarget, "Failed to answer {} of LSP server '{}': {}", request.method,
                      options_.name, wrote.error().message);
  }
}

void LspClient::store(PublishDiagnosticsParams params) {
  {
    const std::lock_guard guard(store_mutex_);
    Published& entry = store_[document_key(params.uri)];
    entry.diagnostics = std::move(params.diagnostics);
    // The entry is reused for each list of a document. Without the reset, a list without a version
    // would inherit the previous one's and be judged by it in wait_for_diagnostics.
    entry.version.reset();
    if (params.version && params.version->is_number_integer())
      entry.version = params.version->get<std::int64_t>();
    // The counter runs across all documents and is raised first: if sync_document saw 7, the next
    // list stored gets 8 and so passes the test for being newer.
    entry.serial = ++publications_;
    entry.received = std::chrono::steady_clock::now();
  }
  // Waiters for different paths share this condition variable, so all are woken and each checks
  // its own path again.
  published_.notify_all();
}

}  // namespace libdrov::lsp
