// A streaming HTTP/1.1 server on 127.0.0.1 (port 0) for the benchmarks: it serves kept-alive
// requests on one connection at a time, each answer a chunked body of the given content type.
// The answer is rendered once and written in 64 KiB writes, so the server is not what is
// measured; a request whose body holds `"model":"paced"` is handed to the paced writer instead,
// when there is one. Stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace drovane_bench {

inline void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

inline void write_chunk(int fd, const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", data.size());
  write_all(fd, std::string(size) + "\r\n" + data + "\r\n");
}

class LoopbackStreamServer {
 public:
  // `paced` writes a whole answer's chunks to the socket itself (write_chunk), without the end.
  LoopbackStreamServer(std::string content_type, std::string body, std::function<void(int)> paced = {})
      : content_type_(std::move(content_type)), body_(std::move(body)), paced_(std::move(paced)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~LoopbackStreamServer() {
    thread_.request_stop();
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static constexpr std::size_t kWriteBytes = 64 * 1024;

  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      // As event-stream servers do: each event leaves at once instead of waiting for an ACK.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      serve(fd);
      ::close(fd);
    }
  }

  void serve(int fd) const {
    std::string pending;
    char buf[65536];
    while (true) {
      std::size_t head_end;
      while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t length = 0;
      if (auto at = pending.find("ontent-Length: "); at != std::string::npos && at < head_end)
        length = std::strtoul(pending.c_str() + at + 15, nullptr, 10);
      while (pending.size() < head_end + 4 + length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
      }
      const bool paced = paced_ && pending.find("\"model\":\"paced\"") != std::string::npos;
      pending.erase(0, head_end + 4 + length);
      write_all(
          fd, "HTTP/1.1 200 OK\r\nContent-Type: " + content_type_ + "\r\nTransfer-Encoding: chunked\r\n\r\n");
      if (paced) {
        paced_(fd);
      } else {
        for (std::size_t at = 0; at < body_.size(); at += kWriteBytes)
          write_chunk(fd, body_.substr(at, kWriteBytes));
      }
      write_all(fd, "0\r\n\r\n");
    }
  }

  std::string content_type_;
  std::string body_;
  std::function<void(int)> paced_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

}  // namespace drovane_bench
