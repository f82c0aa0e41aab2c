/*
 * Runs the client side of a TLS session over a socket the caller has already connected.
 * Tls_StartClient configures the session without sending anything; the caller then repeats
 * Handshake until it gives 1, which opens the way for Send and Receive. A fatal error or Shutdown
 * closes that way again for good. OpenSSL keeps its errors in a queue per thread, so the calls
 * clear it first to keep old entries from being taken for new ones.
 */
#include "platform/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

// Reports the oldest queued error, usually the cause of those after it, and drops the rest. With
// an empty queue the text is just `what`.
std::string LastSslError(const char* what) {
    std::string text = what;
    const unsigned long code = ERR_get_error();
    if (code) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

class OpenSslStream final : public ITlsStream {
public:
    // Also cleans up after a Start that stopped halfway, when m_ssl or both pointers are still
    // null.
    ~OpenSslStream() override {
        if (m_ssl) SSL_free(m_ssl);
        if (m_ctx) SSL_CTX_free(m_ctx);
    }

    // To be called once per object, as it overwrites m_ctx and m_ssl without freeing earlier ones.
    bool Start(int handle, const char* host, std::string* error) {
        ERR_clear_error();
        m_ctx = SSL_CTX_new(TLS_client_method());
        if (!m_ctx) {
            *error = LastSslError("cannot make a TLS context");
            return false;
        }
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        // SSL_CERT_FILE and SSL_CERT_DIR are read here when set.
        if (SSL_CTX_set_default_verify_paths(m_ctx) != 1) {
            *error = LastSslError("cannot load the certificate store");
            return false;
        }
        // Without this a client session would carry on with a certificate that failed
        // verification.
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        m_ssl = SSL_new(m_ctx);
        if (!m_ssl) {
            *error = LastSslError("cannot make a TLS session");
            return false;
        }
        // Send may then return after part of the data, and a retry may pass the same bytes from a
        // different address, which OpenSSL otherwise rejects.
        SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        in_addr address{};
        // SNI carries DNS names only, so a dotted address is checked against the certificate's
        // addresses and not sent as a name.
        const bool dotted = inet_pton(AF_INET, host, &address) == 1;
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        const int named = dotted ? X509_VERIFY_PARAM_set1_ip_asc(param, host) : SSL_set1_host(m_ssl, host);
        if (named != 1 || (!dotted && SSL_set_tlsext_host_name(m_ssl, host) != 1)) {
            *error = LastSslError("cannot name the host to check");
            return false;
        }
        if (SSL_set_fd(m_ssl, handle) != 1) {
            *error = LastSslError("cannot attach the socket");
            return false;
        }
        SSL_set_connect_state(m_ssl);
        return true;
    }

    int Handshake(std::string* error) override {
        ERR_clear_error();
        const int r = SSL_do_handshake(m_ssl);
        if (r == 1) {
            m_open = true;
            return 1;
        }
        const int e = SSL_get_error(m_ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
        // A verification failure is reported ahead of the queued error because it says more about
        // the cause.
        const long verify = SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK)
            *error = std::string("certificate refused: ") + X509_verify_cert_error_string(verify);
        else
            *error = LastSslError("TLS handshake failed");
        return -1;
    }

    // May take fewer bytes than given, as SSL_write's length is an int and partial writes are on;
    // the caller sends the rest.
    long Send(const void* bytes, size_t size) override {
        if (!m_open) return -1;
        if (size == 0) return 0;
        ERR_clear_error();
        const int n = SSL_write(m_ssl, bytes, size > 0x40000000 ? 0x40000000 : static_cast<int>(size));
        if (n > 0) return n;
        const int e = SSL_get_error(m_ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
        m_open = false;
        return -1;
    }

    // Decrypted bytes can wait inside the session where poll on the socket does not see them, so
    // read until 0 before polling.
    long Receive(void* bytes, size_t size) override {
        if (!m_open) return -1;
        ERR_clear_error();
        const int n = SSL_read(m_ssl, bytes, size > 0x40000000 ? 0x40000000 : static_cast<int>(size));
        if (n > 0) return n;
        const int e = SSL_get_error(m_ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
        m_open = false;
        return -1;
    }

    void Shutdown() override {
        // SSL_shutdown must not follow a fatal error, and m_open is already false then.
        if (!m_open) return;
        ERR_clear_error();
        SSL_shutdown(m_ssl);
        ERR_clear_error();
        m_open = false;
    }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    bool m_open = false;
};

}  // namespace

std::unique_ptr<ITlsStream> Tls_StartClient(int handle, const char* host, std::string* error) {
    auto stream = std::make_unique<OpenSslStream>();
    if (!stream->Start(handle, host ? host : "", error)) return nullptr;
    return stream;
}
