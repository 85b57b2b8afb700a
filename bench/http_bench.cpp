// Requests per second of the HTTP client over one kept-alive loopback connection, blocking and
// streamed, against a minimal responder on 127.0.0.1 (port 0).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/http/client.h"

namespace {

using libdrov::base::http::Client;
using libdrov::base::http::kErrorBodyLimit;

// Answers every request of every connection with a fixed body until the process ends.
class Responder {
 public:
  // The port is left at zero for the system to choose, and getsockname then reads back the number
  // that url() needs. The socket is already listening when the constructor returns, so a client
  // may connect before the accept thread has started running.
  Responder() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    ::listen(listen_fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The detached thread keeps using `this` and is never joined, so the object must not be
    // destroyed while the process runs; responder() sees to that.
    std::thread([this] { accept_loop(); }).detach();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bench"; }

 private:
  void accept_loop() {
    while (true) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Each connection gets its own thread, so an idle kept-alive connection does not hold up the
      // others, as the four threads of BM_ConcurrentGets need.
      std::thread([fd] { serve(fd); }).detach();
    }
  }

  static void serve(int fd) {
    static const std::string kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 24\r\n\r\n"
        "data: {\"delta\":\"hello\"}\n\n";
    std::string pending;
    char buffer[16384];
    while (true) {
      std::size_t end;
      // The buffer is searched before reading, because one recv may bring part of a head or more
      // than one request.
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means that the peer has closed the connection, a negative value that the read
        // failed; both end this thread.
        if (got <= 0) {
          ::close(fd);
          return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
      }
      // Only the head is removed and a body is never parsed. The 15 bytes of {"stream":true} from
      // BM_StreamedPost stay in front of the next head, where the search passes over them, and are
      // erased with it.
      pending.erase(0, end + 4);
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // would by default end the whole benchmark process.
      if (::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return;
      }
    }
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
};

Responder& responder() {
  static Responder* instance = new Responder;  // lives until the process ends
  return *instance;
}

Client bench_client() { return *Client::create({.timeout = std::chrono::seconds(30), .tune_pool = true}); }

void BM_BlockingGet(benchmark::State& state) {
  const Client client = bench_client();
  const std::string url = responder().url();
  for (auto _ : state) {
    auto response = client.send({"GET", url, {}, ""}, {}, kErrorBodyLimit);
    if (!response) state.SkipWithError(response.error().message.c_str());
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations());
}
// Much of the work happens in the responder's thread while this one waits, so the rate is taken
// from wall-clock time.
BENCHMARK(BM_BlockingGet)->UseRealTime();

void BM_StreamedPost(benchmark::State& state) {
  const Client client = bench_client();
  const std::string url = responder().url();
  for (auto _ : state) {
    auto stream = client.open({"POST", url, {{"Content-Type", "application/json"}}, "{\"stream\":true}"}, {});
    if (!stream) {
      state.SkipWithError(stream.error().message.c_str());
      break;
    }
    // The stream is read to its end inside the timing, so an iteration covers the whole answer and
    // not just its head.
    while (true) {
      auto piece = stream->next({});
      if (!piece || !*piece) break;
      benchmark::DoNotOptimize(piece);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamedPost)->UseRealTime();

void BM_ConcurrentGets(benchmark::State& state) {
  // The function runs once in each of the four threads, but a static is initialised only once, so
  // they all send through the same client.
  static Client* shared = new Client(bench_client());
  const std::string url = responder().url();
  for (auto _ : state) {
    auto response = shared->send({"GET", url, {}, ""}, {}, kErrorBodyLimit);
    if (!response) state.SkipWithError(response.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentGets)->Threads(4)->UseRealTime();

}  // namespace
