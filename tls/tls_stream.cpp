/*
 * Runs one connection's TLS session with mbedtls over a platform socket. It links the library to
 * that socket through two static callbacks, which receive the stream as their context. Open
 * creates the session on its first call and then advances the handshake one step per call.
 * ReceiveNow, SendWithin and Finish do nothing until the handshake has succeeded; the first two
 * return -1. Each public method sets send_wait_ms_ before calling the library, and SendToSocket
 * reads it, so only application writes wait. Library error codes become the Failure text, and
 * certificate failures also set Refusal.
 */
#include "tls/tls_stream.h"

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509.h>

#include <climits>

#include "tls/library_error.h"

namespace tls {
namespace {

// Handshakes that failed on the client's certificate (missing or not
// trusted), as opposed to a client that went away or spoke no TLS.
bool IsCertificateRefusal(int code) {
  // The codes under #ifdef are only matched where the mbedtls headers define them.
  switch (code) {
    case MBEDTLS_ERR_X509_CERT_VERIFY_FAILED:
#ifdef MBEDTLS_ERR_SSL_NO_CLIENT_CERTIFICATE
    case MBEDTLS_ERR_SSL_NO_CLIENT_CERTIFICATE:
#endif
#ifdef MBEDTLS_ERR_SSL_BAD_CERTIFICATE
    case MBEDTLS_ERR_SSL_BAD_CERTIFICATE:
#endif
#ifdef MBEDTLS_ERR_SSL_BAD_HS_CERTIFICATE
    case MBEDTLS_ERR_SSL_BAD_HS_CERTIFICATE:
#endif
      return true;
    default:
      return false;
  }
}

}  // namespace

// Ties mbedtls_ssl_init and mbedtls_ssl_free to the lifetime of the object that owns the context.
struct TlsStream::Context {
  mbedtls_ssl_context ssl;
  Context() { mbedtls_ssl_init(&ssl); }
  ~Context() { mbedtls_ssl_free(&ssl); }
};

TlsStream::TlsStream(std::shared_ptr<const TlsCredentials> credentials,
                     platform::SocketHandle socket, std::string server_name)
    : Stream(socket), credentials_(std::move(credentials)), server_name_(std::move(server_name)) {}

bool TlsStream::MakeSession() {
  context_ = std::make_unique<Context>();
  const auto* config = static_cast<const mbedtls_ssl_config*>(credentials_->Config());
  int result = mbedtls_ssl_setup(&context_->ssl, config);
  if (result == 0 && !server_name_.empty()) {
    result = mbedtls_ssl_set_hostname(&context_->ssl, server_name_.c_str());
  }
  if (result != 0) {
    NoteFailure(result);
    // context_ already exists at this point, so without failed_ a later Open would skip
    // MakeSession and handshake on a session that was never set up.
    failed_ = true;
    return false;
  }
  // No timed receive callback is given, so library reads go only through ReceiveFromSocket, which
  // never waits.
  mbedtls_ssl_set_bio(&context_->ssl, this, SendToSocket, ReceiveFromSocket, nullptr);
  // A handshake flight is several records, each its own send: without this
  // the second would wait for the peer's delayed acknowledgement of the first.
  platform::SendPiecesAtOnce(Socket());
  return true;
}

// Defined here, where Context is a complete type, because unique_ptr needs the full type to delete
// it.
TlsStream::~TlsStream() = default;

int TlsStream::SendToSocket(void* self, const unsigned char* bytes, std::size_t size) {
  auto* session = static_cast<TlsStream*>(self);
  const int length = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  const int sent = platform::SendWithin(session->Socket(), reinterpret_cast<const char*>(bytes),
                                        length, session->send_wait_ms_);
  if (sent > 0) return sent;
  // A result of 0 means the socket took nothing within send_wait_ms_. Reporting it as WANT_WRITE
  // makes the library keep its pending record for a later call.
  return sent == 0 ? MBEDTLS_ERR_SSL_WANT_WRITE : MBEDTLS_ERR_NET_SEND_FAILED;
}

int TlsStream::ReceiveFromSocket(void* self, unsigned char* buffer, std::size_t size) {
  auto* session = static_cast<TlsStream*>(self);
  const int length = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  const int n =
      platform::ReceiveWithin(session->Socket(), reinterpret_cast<char*>(buffer), length, 0);
  if (n >= 0) return n;  // 0: the peer's end of stream
  // A timeout becomes WANT_READ, so Open returns Waiting and ReceiveNow returns kReceiveTimedOut.
  return n == platform::kReceiveTimedOut ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
}

void TlsStream::NoteFailure(int code) { failure_ = LibraryError(code); }

Stream::Opening TlsStream::Open() {
  if (handshake_done_) return Opening::Done;
  if (failed_ || (context_ == nullptr && !MakeSession())) return Opening::Failed;
  send_wait_ms_ = 0;
  const int result = mbedtls_ssl_handshake(&context_->ssl);
  if (result == 0) {
    handshake_done_ = true;
    return Opening::Done;
  }
  if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE) {
    return Opening::Waiting;
  }
  NoteFailure(result);
  // failure_ was set just above, so the refusal text carries the library's message.
  if (IsCertificateRefusal(result)) refusal_ = L"client certificate refused (" + failure_ + L")";
  return Opening::Failed;
}

int TlsStream::ReceiveNow(char* buffer, int size) {
  if (!handshake_done_) return -1;
  send_wait_ms_ = 0;
  const int n = mbedtls_ssl_read(&context_->ssl, reinterpret_cast<unsigned char*>(buffer),
                                 static_cast<std::size_t>(size));
  if (n >= 0) return n;
  if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) {
    return platform::kReceiveTimedOut;
  }
  // The peer closed the connection without close_notify, so this is reported as a plain end of
  // stream.
  if (n == MBEDTLS_ERR_SSL_CONN_EOF) return 0;
  // close_notify ends the session: a request it cuts short is not answered,
  // and one that was whole has been taken before it.
  if (n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
    failure_ = L"the client closed the session (close_notify)";
    return -1;
  }
  NoteFailure(n);
  return -1;
}

int TlsStream::SendWithin(const char* bytes, int size, int wait_ms, bool /*closing*/) {
  if (!handshake_done_) return -1;
  send_wait_ms_ = wait_ms;
  int sent = 0;
  while (sent < size) {
    const int n =
        mbedtls_ssl_write(&context_->ssl, reinterpret_cast<const unsigned char*>(bytes) + sent,
                          static_cast<std::size_t>(size - sent));
    if (n > 0) {
      sent += n;
    } else if (n == MBEDTLS_ERR_SSL_WANT_WRITE) {
      // Returns the count written so far, which may be 0.
      break;  // the peer took nothing for the whole wait
    } else {
      NoteFailure(n);
      // If part of the data went out, the count is returned and the error is kept only in
      // failure_.
      return sent > 0 ? sent : -1;
    }
  }
  return sent;
}

void TlsStream::Finish() {
  if (!handshake_done_) return;
  send_wait_ms_ = 0;
  // The result is ignored: with a wait of 0, the alert goes out only if the socket takes it at
  // once.
  mbedtls_ssl_close_notify(&context_->ssl);
}

}  // namespace tls
