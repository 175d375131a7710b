#pragma once
// Store of the ordering-service settings (URL, API key, account number) in
// secure_config.json of the configuration folder, every value enciphered as a
// Fernet token. The key lives in the system credential store, or in a key
// file beside the settings (owner-only) when no store answers.
//
// The settings are never written in clear, and neither the API key nor the
// Fernet key is ever logged.

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace secure_config {

// One place that can keep a secret text by service and user name.
class CredentialStore {
public:
    enum class Status { Found, NotFound, Error };
    struct ReadResult {
        Status status = Status::Error;
        QString value;  // when Found
        QString error;  // when Error
    };
    virtual ~CredentialStore() = default;
    virtual ReadResult read(const QString& service, const QString& user) = 0;
    // False with *error set when the store refused or did not answer.
    virtual bool write(const QString& service, const QString& user, const QString& value, QString* error) = 0;
};

// The system credential store through QtKeychain, each job run to its end
// (or its time-out) in a local event loop.
class KeychainStore : public CredentialStore {
public:
    explicit KeychainStore(int timeout_ms = 3000) : timeout_ms_(timeout_ms) {}
    ReadResult read(const QString& service, const QString& user) override;
    bool write(const QString& service, const QString& user, const QString& value, QString* error) override;

private:
    int timeout_ms_;
};

// A store that never answers: the key file is used (headless machines, tests).
class NoCredentialStore : public CredentialStore {
public:
    ReadResult read(const QString&, const QString&) override { return {Status::Error, {}, "no credential store"}; }
    bool write(const QString&, const QString&, const QString&, QString* error) override
    {
        if (error) *error = QStringLiteral("no credential store");
        return false;
    }
};

// Result of loading: each value a text or nothing.
struct ApiConfig {
    std::optional<QString> api_key;
    std::optional<QString> api_url;
    std::optional<QString> account_number;
};

class SecureConfig {
public:
    static constexpr const char* kServiceName = "Mirelune";
    static constexpr const char* kKeyUser = "encryption_key";

    // config_file: path of secure_config.json; the key file is the same path
    // with the extension ".key". A null store means the system one.
    explicit SecureConfig(const QString& config_file, std::shared_ptr<CredentialStore> store = nullptr);

    // Enciphers and writes the settings (the account number only when given
    // and not empty). Throws std::runtime_error when no key can be had or the
    // file cannot be written; nothing is written then.
    void save_api_config(const QString& api_key, const QString& api_url,
                         const std::optional<QString>& account_number = std::nullopt);
    // Never throws: any failure gives nothing for every value.
    ApiConfig load_api_config();
    bool is_configured();

    QString config_file() const { return config_file_; }
    QString key_file() const;
    QString service_name() const { return QString::fromLatin1(kServiceName); }
    void set_credential_store(std::shared_ptr<CredentialStore> store);

    // Inner steps.
    std::optional<QString> _get_or_create_key();
    QString _encrypt_value(const QString& value, const QString& key) const;
    // Throws std::runtime_error on a token that does not verify under key.
    QString _decrypt_value(const QString& token, const QString& key) const;

private:
    std::optional<QString> key_from_file();

    QString config_file_;
    std::shared_ptr<CredentialStore> store_;
};

// The process-wide store, on secure_config.json of paths::CONFIG_DIR().
SecureConfig& instance();

inline void save_api_config(const QString& api_key, const QString& api_url,
                            const std::optional<QString>& account_number = std::nullopt)
{
    instance().save_api_config(api_key, api_url, account_number);
}
inline ApiConfig load_api_config() { return instance().load_api_config(); }
// True when the stored settings hold both an API key and an API URL.
inline bool is_configured() { return instance().is_configured(); }

}  // namespace secure_config
