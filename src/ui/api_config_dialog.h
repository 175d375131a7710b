#pragma once
// Modal dialog editing the order endpoint URL and the API key of the stored
// ordering-service settings, with a connection test. A stored key is never
// loaded into the field (left empty, it is kept); a typed key is masked
// unless the practitioner asks to see it; the key is never logged.

#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace http_client {
class Client;
}

namespace api_config_dialog {

class APIConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit APIConfigDialog(QWidget* parent = nullptr);
    ~APIConfigDialog() override;

    void load_current_config();
    void toggle_key_visibility();
    void test_connection();
    void save_config();

    // Trusted authorities replacing the system's for the test (tests only).
    void set_ca_bundle(const QString& pem_path);

    QLineEdit* url_edit = nullptr;
    QLineEdit* key_edit = nullptr;
    QPushButton* show_key_btn = nullptr;
    QCheckBox* test_connection_check = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* test_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

private:
    void set_status(const QString& text, const char* colour);
    // The typed key, or the stored one while the field is left empty.
    QString entered_or_stored_key() const;

    std::unique_ptr<http_client::Client> http_;
    QString stored_key_;
};

// Builds the dialog and runs it modally; the toolkit's result code.
int show_api_config_dialog(QWidget* parent = nullptr);

}  // namespace api_config_dialog
