#pragma once
// First-launch dialog for the ordering-service settings (server URL, account
// number, API key): a connection test and a save into the encrypted
// settings store. Its texts always come from the Chinese table.

#include <QDialog>

#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace http_client {
class Client;
}

namespace first_run_setup {

// The text in the Chinese table, or the text itself when it has no entry.
QString tr(const QString& text);

class FirstRunSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit FirstRunSetupDialog(QWidget* parent = nullptr);
    ~FirstRunSetupDialog() override;

    void toggle_api_key_visibility(bool shown);
    void test_connection();
    void save_config();
    void skip_setup();

    // Trusted authorities replacing the system's for the test (tests only).
    void set_ca_bundle(const QString& pem_path);

    QLineEdit* url_input = nullptr;
    QLineEdit* account_input = nullptr;
    QLineEdit* api_key_input = nullptr;
    QCheckBox* show_key_checkbox = nullptr;
    QPushButton* skip_button = nullptr;
    QPushButton* test_button = nullptr;
    QPushButton* save_button = nullptr;

private:
    std::unique_ptr<http_client::Client> http_;
};

// Runs the dialog modally unless secure_config.json already holds an API URL
// and key; always true.
bool check_and_show_first_run_setup(QWidget* parent = nullptr);

}  // namespace first_run_setup
