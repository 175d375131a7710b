/*
 * Encrypts and decrypts Fernet tokens: AES-128-CBC for secrecy, with an HMAC-SHA256 over
 * everything before it. encrypt() and decrypt() supply the clock, and encrypt() also the random
 * IV, to the _at_time variants that do the work. A token that cannot be accepted yields nothing,
 * while a malformed key or IV throws.
 */
#include "utils/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <ctime>
#include <memory>

namespace fernet {

namespace {

constexpr unsigned char kVersion = 0x80;
constexpr int kBlock = 16;
constexpr int kMacSize = 32;
constexpr int kHeaderSize = 1 + 8 + kBlock;  // version, time stamp, IV
// Seconds a token may lie in the future; consulted only when a ttl is given.
constexpr qint64 kMaxClockSkew = 60;

constexpr auto kB64 = QByteArray::Base64UrlEncoding;

std::optional<QByteArray> decode(const QByteArray& text)
{
    // Strict decoding: without the abort flag Qt would skip invalid characters and accept damaged
    // text.
    const auto result = QByteArray::fromBase64Encoding(text, kB64 | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    return result.decoded;
}

QByteArray random_bytes(int n)
{
    QByteArray out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
        throw std::runtime_error("no random bytes available");
    return out;
}

QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), key.size(), reinterpret_cast<const unsigned char*>(data.constData()),
              static_cast<size_t>(data.size()), mac, &length))
        throw std::runtime_error("HMAC failed");
    return QByteArray(reinterpret_cast<const char*>(mac), static_cast<int>(length));
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<QByteArray> aes_cbc(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& in)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1) return std::nullopt;
    // Padding adds 1 to 16 bytes, so the output can outgrow the input by a block: 16 bytes in give
    // 32 out. The surplus is cut off below.
    QByteArray out(in.size() + kBlock, '\0');
    int n1 = 0;
    int n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.constData()), in.size()) != 1)
        return std::nullopt;
    if (EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) return std::nullopt;  // bad padding on decryption
    out.resize(n1 + n2);
    return out;
}

}  // namespace

QByteArray generate_key()
{
    return random_bytes(32).toBase64(kB64);
}

bool is_valid_key(const QByteArray& key)
{
    // Surrounding blanks are tolerated, as in the constructor, so a key accepted here is accepted
    // there.
    const auto raw = decode(key.trimmed());
    return raw && raw->size() == 32;
}

Fernet::Fernet(const QByteArray& key)
{
    const auto raw = decode(key.trimmed());
    if (!raw || raw->size() != 32) throw std::invalid_argument("Fernet key must be 32 url-safe base64-encoded bytes");
    // The order is fixed by the format: the first half signs, the second encrypts. Swapping them
    // would make existing tokens unreadable.
    signing_key_ = raw->left(16);
    encryption_key_ = raw->mid(16);
}

QByteArray Fernet::encrypt(const QByteArray& data) const
{
    // A fresh IV per call makes equal data give different tokens.
    return encrypt_at_time(data, static_cast<qint64>(std::time(nullptr)), random_bytes(kBlock));
}

QByteArray Fernet::encrypt_at_time(const QByteArray& data, qint64 current_time, const QByteArray& iv) const
{
    if (iv.size() != kBlock) throw std::invalid_argument("Fernet IV must be 16 bytes");
    const auto ciphertext = aes_cbc(true, encryption_key_, iv, data);
    if (!ciphertext) throw std::runtime_error("AES encryption failed");
    QByteArray token;
    token.append(static_cast<char>(kVersion));
    const auto stamp = static_cast<quint64>(current_time);
    // Writes the time as 8 bytes, highest first, matching the loop that reads it back.
    for (int shift = 56; shift >= 0; shift -= 8) token.append(static_cast<char>((stamp >> shift) & 0xff));
    token.append(iv);
    token.append(*ciphertext);
    // Has to come last: the MAC covers version, time, IV and ciphertext as appended so far.
    token.append(hmac_sha256(signing_key_, token));
    return token.toBase64(kB64);
}

std::optional<QByteArray> Fernet::decrypt(const QByteArray& token, std::optional<qint64> ttl) const
{
    return decrypt_at_time(token, ttl, static_cast<qint64>(std::time(nullptr)));
}

std::optional<QByteArray> Fernet::decrypt_at_time(const QByteArray& token, std::optional<qint64> ttl,
                                                  qint64 current_time) const
{
    const auto raw = decode(token);
    // The shortest text let through is 25 + 32 = 57 bytes, which keeps the fixed offsets below in
    // range.
    if (!raw || raw->size() < kHeaderSize + kMacSize || static_cast<unsigned char>(raw->at(0)) != kVersion)
        return std::nullopt;
    quint64 stamp = 0;
    for (int i = 1; i <= 8; ++i) stamp = (stamp << 8) | static_cast<unsigned char>(raw->at(i));
    const auto timestamp = static_cast<qint64>(stamp);
    if (ttl) {
        // With stamp 1000 and ttl 60, time 1060 still passes and 1061 does not. Without a ttl the
        // age is not checked.
        if (timestamp + *ttl < current_time) return std::nullopt;
        if (current_time + kMaxClockSkew < timestamp) return std::nullopt;
    }
    const QByteArray signed_part = raw->left(raw->size() - kMacSize);
    const QByteArray mac = raw->right(kMacSize);
    const QByteArray expected = hmac_sha256(signing_key_, signed_part);
    // Compared in constant time, and before deciphering, so altered data never reaches the cipher.
    if (CRYPTO_memcmp(mac.constData(), expected.constData(), kMacSize) != 0) return std::nullopt;
    const QByteArray ciphertext = signed_part.mid(kHeaderSize);
    // Padding makes even empty data one full block, so an empty or uneven ciphertext cannot be
    // valid.
    if (ciphertext.isEmpty() || ciphertext.size() % kBlock != 0) return std::nullopt;
    // The IV starts at 9, after the version byte and the 8 time bytes.
    return aes_cbc(false, encryption_key_, signed_part.mid(9, kBlock), ciphertext);
}

}  // namespace fernet
