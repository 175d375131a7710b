/*
 * Deciphers an API key with the key held beside it and counts as configured only when that gives a
 * non-empty text.
 */
#include "utils/embedded_config.h"

#include "utils/fernet.h"

namespace embedded_config {

EmbeddedAPIConfig::EmbeddedAPIConfig(const QString& embedded_key, const QString& encrypted_api_key,
                                     const QString& default_api_url)
    : _embedded_key(embedded_key), _encrypted_api_key(encrypted_api_key), _default_api_url(default_api_url)
{
}

std::optional<QString> EmbeddedAPIConfig::get_api_key() const
{
    // Tested first because the Fernet constructor throws on a malformed key, while here that
    // simply means no API key.
    if (!fernet::is_valid_key(_embedded_key.toLatin1())) return std::nullopt;
    const auto plain = fernet::Fernet(_embedded_key.toLatin1()).decrypt(_encrypted_api_key.toLatin1());
    if (!plain) return std::nullopt;
    return QString::fromUtf8(*plain);
}

bool EmbeddedAPIConfig::is_configured() const
{
    const auto key = get_api_key();
    return key && !key->isEmpty();
}

const EmbeddedAPIConfig& instance()
{
    static const EmbeddedAPIConfig slot;
    return slot;
}

}  // namespace embedded_config
