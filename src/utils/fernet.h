#pragma once
// Fernet tokens as published: version byte 0x80, 64-bit big-endian time
// stamp, 128-bit IV, AES-128-CBC with PKCS#7 padding, HMAC-SHA256 over all
// of that, the whole in URL-safe Base64 with padding. Tokens made here open
// with any other Fernet implementation and the other way round.

#include <QByteArray>

#include <optional>
#include <stdexcept>

namespace fernet {

// A new key: 32 random bytes in URL-safe Base64 with padding (44 characters).
QByteArray generate_key();

// True when key decodes to exactly 32 bytes of URL-safe Base64.
bool is_valid_key(const QByteArray& key);

class Fernet {
public:
    // Throws std::invalid_argument when the key is not a valid Fernet key.
    explicit Fernet(const QByteArray& key);

    // Token of data with the current time and a random IV.
    QByteArray encrypt(const QByteArray& data) const;
    // Token with a given time stamp and 16-byte IV (reproducible tokens).
    QByteArray encrypt_at_time(const QByteArray& data, qint64 current_time, const QByteArray& iv) const;

    // The plain data, or nothing when the token is malformed, does not verify
    // under this key, or (with a ttl in seconds) is older than ttl or stamped
    // more than 60 s in the future.
    std::optional<QByteArray> decrypt(const QByteArray& token, std::optional<qint64> ttl = std::nullopt) const;
    std::optional<QByteArray> decrypt_at_time(const QByteArray& token, std::optional<qint64> ttl,
                                              qint64 current_time) const;

private:
    QByteArray signing_key_;
    QByteArray encryption_key_;
};

}  // namespace fernet
