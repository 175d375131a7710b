// Fernet tokens: the published vector, round trips and every way a token
// must be refused.

#include "utils/fernet.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

using fernet::Fernet;

namespace {

// Checks Fernet encryption against a fixed key, token and clock, then with random keys and IVs,
// and then with tokens that must not open. decode and encode move between the text form and the
// raw bytes, so a test can alter a single part of a token. The malformed-ciphertext test builds
// its own tokens with OpenSSL, because a token that fails the signature check would never reach
// the padding check.
const QByteArray kSecret = "cw_1w061TsT-eiPC2bQ8o_wHnMSafEefCuKzHvmH0y1=";
// The published generation/verification vector: "hello" at 1985-10-26 08:20 UTC, IV 00..0f.
const QByteArray kToken = "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
constexpr qint64 kNow = 499162800;

QByteArray iv_0_to_15()
{
    QByteArray iv;
    for (char c = 0; c < 16; ++c) iv.append(c);
    return iv;
}

// Re-signs a raw token body so that only the property under test is wrong.
QByteArray decode(const QByteArray& token) { return QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding); }
// The trailing '=' signs are kept, as the fixed token has them too.
QByteArray encode(const QByteArray& raw) { return raw.toBase64(QByteArray::Base64UrlEncoding); }

}  // namespace

TEST(Fernet, PublishedVectorDecryptsAndIsReproduced)
{
    const Fernet f(kSecret);
    const auto plain = f.decrypt_at_time(kToken, std::nullopt, kNow);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, QByteArray("hello"));
    // With time and IV both given, encryption is deterministic and can be compared byte for byte.
    EXPECT_EQ(f.encrypt_at_time("hello", kNow, iv_0_to_15()), kToken);
    // Without a time-to-live the token's age does not matter.
    EXPECT_TRUE(f.decrypt(kToken).has_value());
}

TEST(Fernet, RoundTripWithFreshIvs)
{
    const Fernet f(fernet::generate_key());
    // The sizes cover the padding cases: nothing, part of a block, and exactly 16 bytes, which
    // needs a whole extra block of padding.
    for (const QByteArray& data : {QByteArray(), QByteArray("x"), QByteArray(16, 'a'), QByteArray("https://é/api/orders")}) {
        const QByteArray t1 = f.encrypt(data);
        const QByteArray t2 = f.encrypt(data);
        EXPECT_NE(t1, t2);
        // The fallback text tells a refused token apart from one that opens to empty data.
        EXPECT_EQ(f.decrypt(t1).value_or("<none>"), data);
        EXPECT_EQ(f.decrypt(t2).value_or("<none>"), data);
        EXPECT_EQ(static_cast<unsigned char>(decode(t1).at(0)), 0x80);
        EXPECT_TRUE(t1.endsWith('=') || t1.size() % 4 == 0);
    }
}

TEST(Fernet, KeysAreUrlSafe32ByteTexts)
{
    const QByteArray key = fernet::generate_key();
    // 32 bytes make 11 base64 groups of 4 characters, the last one padded: 44.
    EXPECT_EQ(key.size(), 44);
    EXPECT_TRUE(fernet::is_valid_key(key));
    EXPECT_NE(key, fernet::generate_key());
    // The 44 '!' have the right length but lie outside the alphabet; the 88 'A' are valid base64
    // but decode to 66 bytes.
    for (const QByteArray& bad : {QByteArray(), QByteArray("short"), QByteArray(44, '!'), QByteArray(88, 'A')}) {
        EXPECT_FALSE(fernet::is_valid_key(bad)) << bad.constData();
        EXPECT_THROW(Fernet{bad}, std::invalid_argument);
    }
}

TEST(Fernet, RefusesBadTokens)
{
    const Fernet f(kSecret);
    // Raw layout: 1 version byte, 8 time bytes, 16 IV bytes, the ciphertext, then a 32-byte MAC.
    // The ciphertext therefore starts at 25, and index 30 falls inside it.
    const QByteArray raw = decode(kToken);

    QByteArray flipped_mac = raw;
    flipped_mac[raw.size() - 1] = static_cast<char>(flipped_mac.at(raw.size() - 1) ^ 1);
    QByteArray flipped_cipher = raw;
    flipped_cipher[30] = static_cast<char>(flipped_cipher.at(30) ^ 1);
    QByteArray other_version = raw;
    other_version[0] = static_cast<char>(0x81);

    // "no ciphertext" joins the 25 header bytes directly to the MAC. "truncated text" drops one
    // whole base64 group, so it still decodes but lacks the last MAC byte.
    const struct {
        const char* what;
        QByteArray token;
    } cases[] = {
        {"empty", QByteArray()},
        {"very short", encode(raw.left(5))},
        {"no ciphertext", encode(raw.left(25) + raw.right(32))},
        {"altered MAC", encode(flipped_mac)},
        {"altered ciphertext", encode(flipped_cipher)},
        {"other version byte", encode(other_version)},
        {"invalid base64", QByteArray(kToken).replace(10, 1, "%")},
        {"truncated text", kToken.left(kToken.size() - 4)},
    };
    for (const auto& c : cases) EXPECT_FALSE(f.decrypt_at_time(c.token, std::nullopt, kNow).has_value()) << c.what;

    // A token made under another key never verifies.
    EXPECT_FALSE(Fernet(fernet::generate_key()).decrypt(kToken).has_value());
}

TEST(Fernet, CorrectlySignedButMalformedCiphertextIsRefused)
{
    // Signed with the right key, so only the ciphertext checks can refuse them.
    const QByteArray key_raw = decode(kSecret);
    const QByteArray iv = iv_0_to_15();
    // Encrypts whole blocks exactly as given, so the caller chooses the padding bytes. The second
    // 16 bytes of the key encrypt; the first 16 sign, in signed_token.
    auto aes_no_padding = [&](const QByteArray& block) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key_raw.constData() + 16),
                           reinterpret_cast<const unsigned char*>(iv.constData()));
        // Has to follow the init call. With padding left on, OpenSSL would hold back data for a
        // final call that is not made here.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        QByteArray out(block.size() + 16, '\0');
        int n = 0;
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(block.constData()), block.size());
        EVP_CIPHER_CTX_free(ctx);
        out.resize(n);
        return out;
    };
    auto signed_token = [&](const QByteArray& ciphertext) {
        // The hex digits are kNow as 8 big-endian bytes: 0x1dc09eb0 is 499162800.
        QByteArray body = QByteArray(1, static_cast<char>(0x80)) + QByteArray::fromHex("000000001dc09eb0") + iv + ciphertext;
        unsigned char mac[32];
        unsigned int n = 0;
        HMAC(EVP_sha256(), key_raw.constData(), 16, reinterpret_cast<const unsigned char*>(body.constData()),
             static_cast<size_t>(body.size()), mac, &n);
        return encode(body + QByteArray(reinterpret_cast<const char*>(mac), static_cast<int>(n)));
    };
    const Fernet f(kSecret);
    // Sanity: a well-padded block built the same way opens.
    EXPECT_EQ(f.decrypt(signed_token(aes_no_padding(QByteArray("hello") + QByteArray(11, '\x0b')))).value_or("<none>"),
              QByteArray("hello"));
    // A padding count of 0 is never valid, as PKCS#7 adds between 1 and 16 bytes.
    EXPECT_FALSE(f.decrypt(signed_token(aes_no_padding(QByteArray(15, 'a') + QByteArray(1, '\x00')))).has_value())
        << "bad padding";
    // The cut comes before signing, so the MAC matches the 15 bytes.
    EXPECT_FALSE(f.decrypt(signed_token(aes_no_padding(QByteArray(16, 'a')).left(15))).has_value())
        << "ciphertext not a whole number of blocks";
}

TEST(Fernet, TimeToLiveAndClockSkew)
{
    const Fernet f(kSecret);
    // Both limits are inclusive: an age of exactly 60 seconds passes and 61 does not. A token
    // stamped up to 60 seconds ahead of the clock is also accepted.
    EXPECT_TRUE(f.decrypt_at_time(kToken, 60, kNow + 60).has_value());
    EXPECT_FALSE(f.decrypt_at_time(kToken, 60, kNow + 61).has_value()) << "expired";
    EXPECT_TRUE(f.decrypt_at_time(kToken, 60, kNow - 60).has_value());
    EXPECT_FALSE(f.decrypt_at_time(kToken, 60, kNow - 61).has_value()) << "stamped too far in the future";
}
