#pragma once
// Slot for ordering-service settings supplied with an installation rather
// than typed by the practitioner. The key and the enciphered API key come
// from the installation's settings, never from values written into the
// program; this build supplies none, so the slot reports itself unconfigured
// and the stored settings (secure_config) are used.

#include <QString>

#include <optional>

namespace embedded_config {

// Placeholder order endpoint shown until the practitioner enters the real one.
inline constexpr const char* kDefaultApiUrl = "https://orders.example.invalid/api/orders";

class EmbeddedAPIConfig {
public:
    EmbeddedAPIConfig() = default;
    EmbeddedAPIConfig(const QString& embedded_key, const QString& encrypted_api_key,
                      const QString& default_api_url = QString::fromLatin1(kDefaultApiUrl));

    // The API key deciphered with the slot's key, or nothing on any error.
    std::optional<QString> get_api_key() const;
    QString get_api_url() const { return _default_api_url; }
    bool is_configured() const;

private:
    QString _embedded_key;
    QString _encrypted_api_key;
    QString _default_api_url = QString::fromLatin1(kDefaultApiUrl);
};

// The process-wide slot (empty in this build).
const EmbeddedAPIConfig& instance();

}  // namespace embedded_config
