#pragma once
// A second road to the ordering service: its own settings (base address,
// account number, API key, on/off switch) in the one-row table ordrix_config
// of a database the caller names, and orders built in the desktop form of
// order_format. The API key is stored as a Fernet token under the key of
// the encrypted settings store and is never logged.

#include "utils/http_client.h"
#include "utils/json_file.h"

#include <QString>

#include <optional>

namespace secure_config {
class SecureConfig;
}

namespace ordrix_integration {

struct OrdrixConfig {
    QString api_url;  // base address; "/api/orders" is appended
    QString account_number;
    QString api_key;
    bool enabled = false;

    json_file::Json to_json() const;
    static OrdrixConfig from_json(const json_file::Json& map);
};

struct OrdrixResult {
    bool success = false;
    QString message;
    json_file::Json order_id;  // the reply's "id" (null when absent); on success only
};

class OrdrixIntegration {
public:
    struct Options {
        // Store whose key enciphers the API key; null means the process-wide one.
        secure_config::SecureConfig* store = nullptr;
        int order_timeout_ms = 10000;
    };

    explicit OrdrixIntegration(const QString& db_path);
    OrdrixIntegration(const QString& db_path, Options options);

    // Stores the record as the one row (id 1) and keeps it as `config`.
    // False (printed) when it cannot be stored or no key can be had.
    bool save_config(const OrdrixConfig& record);
    OrdrixResult send_order(const json_file::Json& pivot_data, const QString& patient_name = QString());

    QString db_path() const { return db_path_; }
    // Shared by the settings dialog's connection test.
    http_client::Client& http() { return http_; }

    OrdrixConfig config;

private:
    void load_config();
    secure_config::SecureConfig& store() const;
    QString decipher_key(const QString& stored) const;

    QString db_path_;
    Options options_;
    http_client::Client http_;
};

// base + "/api/orders" (trailing slashes of the base dropped).
QString orders_endpoint(const QString& base_url);

}  // namespace ordrix_integration
