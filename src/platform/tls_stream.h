// The TLS client stream beneath the secure WebSocket client: a TLS session over a connected,
// non-blocking system socket, stepped by polling.
// Owns: the session and its context (the socket stays the caller's).
// Invariant: certificates are verified against the system's store (SSL_CERT_FILE, when set,
// names the CA file) and the peer must match the host (a DNS name by name with SNI, a dotted
// address by address); nothing is read or written before the handshake has succeeded.
// Supports: TLS 1.2 and 1.3 over OpenSSL, partial writes, would-block reads and writes.
// Does not: client certificates, session resumption, renegotiation by the caller.
// Threads: one thread at a time per stream.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class ITlsStream {
public:
    virtual ~ITlsStream() = default;
    // 1 done, 0 not yet (poll the socket and call again), -1 failed with the reason in *error.
    virtual int Handshake(std::string* error) = 0;
    // Bytes moved; 0 when it would block; -1 when the stream failed or the peer closed it.
    virtual long Send(const void* bytes, size_t size) = 0;
    virtual long Receive(void* bytes, size_t size) = 0;
    // A best-effort close notification (no waiting for the peer's).
    virtual void Shutdown() = 0;
};

// A client stream over `handle` for `host`; null with *error when the session cannot be made.
std::unique_ptr<ITlsStream> Tls_StartClient(int handle, const char* host, std::string* error);
