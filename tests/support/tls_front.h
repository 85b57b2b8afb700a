// A TLS front for a LoopbackServer: listens on 127.0.0.1 (port 0) with a self-signed certificate
// for 127.0.0.1 made at start (written to a PEM file, the trust anchor a client adds), and relays
// each accepted connection's bytes to and from its own connection to the server behind it, which
// keeps scripting and recording the requests. HTTP/1.1 only (no ALPN). Destroying the front ends
// every relay and joins its threads.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/loopback_server.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace libdrov::test {

class TlsFront {
 public:
  // The certificate goes to `dir`/cert.pem.
  TlsFront(const LoopbackServer& backend, const std::filesystem::path& dir);
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;
  ~TlsFront();

  std::string origin() const;                    // "https://127.0.0.1:{port}"
  std::string url(std::string_view path) const;  // origin followed by `path`
  const std::string& ca_file() const { return ca_file_; }

 private:
  std::string ca_file_;
  SSL_CTX* context_ = nullptr;
  std::unique_ptr<LoopbackServer> listener_;  // its scripts relay; destroyed before context_
};

}  // namespace libdrov::test
