/*
 * Ends TLS on loopback and passes the decrypted bytes to a plain TCP server, so a client under
 * test speaks HTTPS while the backend sees ordinary requests. The constructor makes a key and
 * certificate, then starts a listener whose handler runs relay for each accepted connection. The
 * relays share one SSL_CTX, while each has its own SSL object and backend socket. The context
 * therefore has to exist before the listener starts and outlive the last relay. Setup errors in
 * the key, certificate or context abort the process, whereas errors on a connection just end that
 * relay.
 */
#include "support/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace libdrov::test {
namespace {

// The certificate is passed as both issuer and subject because it signs itself. Its public key
// must already be set, since the "hash" value for the subject key identifier is computed from it.
// X509_add_ext stores a copy, so the local extension is freed here.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) std::abort();
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A server context with a fresh P-256 key and a self-signed certificate for 127.0.0.1, whose PEM
// text is written to `ca_file`.
SSL_CTX* make_context(const std::string& ca_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) std::abort();
  // X.509 versions count from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Validity runs from an hour ago to two days ahead, so a slightly slow clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // CA:TRUE and keyCertSign let a client use this one certificate as its trust anchor as well as
  // the server's identity.
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert, NID_subject_key_identifier, "hash");
  // Clients that connect to an IP address match it against an IP entry here, not against a DNS
  // name.
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  // Signing comes last because the signature covers every field set above.
  if (X509_sign(cert, key, EVP_sha256()) == 0) std::abort();

  FILE* out = std::fopen(ca_file.c_str(), "w");
  if (out == nullptr || PEM_write_X509(out, cert) != 1) std::abort();
  std::fclose(out);

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate(context, cert) != 1 ||
      SSL_CTX_use_PrivateKey(context, key) != 1) {
    std::abort();
  }
  // The context holds its own references to both objects, so these are released; the caller owns
  // the returned context.
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

// A send may take only part of the data, so this loops until all is gone; false means the peer can
// no longer be written to.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ssl_write_all(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t written = 0;
    if (SSL_write_ex(ssl, data, size, &written) != 1) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Relays one accepted connection until either side ends or the listener stops.
void relay(SSL_CTX* context, Connection& connection, std::uint16_t backend_port) {
  // A peer that has gone makes a write fail with EPIPE instead of signalling the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // send_all suppresses the signal by flag, but OpenSSL writes to the socket itself, so the signal
  // is blocked for this thread.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  const int client_fd = connection.fd();
  SSL* ssl = SSL_new(context);
  // SSL_set_fd does not hand over ownership: SSL_free leaves the client's socket open for the
  // connection to close.
  SSL_set_fd(ssl, client_fd);
  const int backend_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(backend_port);
  const int one = 1;
  ::setsockopt(backend_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The backend is contacted only after the handshake succeeds, so a client that rejects the
  // certificate causes no backend connection.
  const bool ready = SSL_accept(ssl) == 1 &&
                     ::connect(backend_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  char buffer[16384];
  // The listener's stop shuts the client's socket down, which ends the poll below.
  while (ready) {
    // Bytes already decrypted inside ssl do not make the socket readable, so polling first could
    // wait for ever while data is at hand.
    bool from_client = SSL_pending(ssl) > 0;
    bool from_backend = false;
    if (!from_client) {
      pollfd fds[2] = {{client_fd, POLLIN, 0}, {backend_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Any event counts, including hang-up and error, so that the read below meets the end and
      // leaves the loop.
      from_client = fds[0].revents != 0;
      from_backend = fds[1].revents != 0;
    }
    if (from_client) {
      std::size_t got = 0;
      if (SSL_read_ex(ssl, buffer, sizeof buffer, &got) != 1 || !send_all(backend_fd, buffer, got)) break;
    }
    if (from_backend) {
      const ssize_t got = ::recv(backend_fd, buffer, sizeof buffer, 0);
      if (got <= 0 || !ssl_write_all(ssl, buffer, static_cast<std::size_t>(got))) break;
    }
  }
  // Sends close_notify, by which the client tells an orderly end from a cut connection; the
  // client's own is not awaited.
  if (ready) SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(backend_fd);
}

}  // namespace

TlsFront::TlsFront(const LoopbackServer& backend, const std::filesystem::path& dir)
    : ca_file_((dir / "cert.pem").string()) {
  std::filesystem::create_directories(dir);
  context_ = make_context(ca_file_);
  // The handler copies the context pointer and port, so it keeps no reference to the backend
  // object.
  listener_ =
      std::make_unique<LoopbackServer>([context = context_, port = backend.port()](Connection& connection) {
        relay(context, connection, port);
      });
}

// Relays use context_ until they are joined, so freeing it first would leave them with a dangling
// pointer.
TlsFront::~TlsFront() {
  listener_.reset();  // ends and joins every relay
  SSL_CTX_free(context_);
}

std::string TlsFront::origin() const { return fmt::format("https://127.0.0.1:{}", listener_->port()); }

// The path is appended unchanged, so it needs its own leading slash.
std::string TlsFront::url(std::string_view path) const { return origin() + std::string(path); }

}  // namespace libdrov::test
