// The TLS client for lockdown sessions and service connections, on OpenSSL.
//
// Devices speak old TLS: versions from 1.0, SHA-1 signatures and 1024-bit
// keys, which OpenSSL 3 refuses at its default security level. The context is
// therefore set to security level 0 with TLS 1.0 as the minimum version. The
// device is trusted by pinning, not by a chain: its certificate must be, byte
// for byte, the pair record's `DeviceCertificate`. The client presents the
// pair record's host certificate and key. Each connection builds its own
// context; nothing is cached between connections. Blocking; one thread.
#pragma once

#include "core/result.h"
#include "device/transport/device_stream.h"
#include "device/transport/unix_socket.h"
#include "device/transport/usbmux_protocol.h"

namespace quarnel::device::transport {

// OpenSSL's cipher list for device connections.
inline constexpr const char* device_cipher_list
    = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

// Runs the client handshake over `socket` (its timeout bounds every read and
// write, the handshake's included) and returns the TLS stream that owns it.
// Failures (the socket is closed): "OpenSSL builder error: {}", "Failed to
// parse host X509 certificate: {}", "Failed to load client certificate: {}",
// "Failed to parse client private key: {}", "Failed to set private key: {}",
// "OpenSSL configure error: {}", "Failed to set TLS server name: {}", "Failed
// to bind TLS to the device socket: {}", "TLS handshake failed: {}"; {} is
// OpenSSL's error text or the socket's. The host key may be PEM (any form),
// DER PKCS#8 or a traditional DER key; certificates PEM or DER.
Result<DeviceStream> tls_connect(UnixSocket socket, const PairRecord& pair_record);

} // namespace quarnel::device::transport
