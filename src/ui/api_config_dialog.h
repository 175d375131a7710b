#pragma once
// Modal dialog editing the order endpoint URL and the API key of the stored
// ordering-service settings, with a connection test. A stored key is never
// loaded into the field (left empty, it is kept); a typed key is masked
// unless the practitioner asks to see it; the key is never logged.

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace http_client {
class Client;
struct Response;
}

namespace api_config_dialog {

class APIConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit APIConfigDialog(QWidget* parent = nullptr);
    ~APIConfigDialog() override;

    void load_current_config();
    void toggle_key_visibility();
    // The test runs off the GUI thread; its outcome (and, for a save that
    // tests first, the save) comes when the service has answered.
    void test_connection();
    void save_config();

    // Trusted authorities replacing the system's for the test (tests only).
    void set_ca_bundle(const QString& pem_path);
    bool test_running() const { return test_running_; }
    // Connect and read time-out of the test (tests shorten it).
    int test_timeout_ms = 10000;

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

    // While a test runs, a box says why nothing else starts; true then.
    bool refuse_while_testing();
    void run_test(const QString& url, const QString& key, std::function<void()> then);
    void show_test_result(const http_client::Response& response);
    void store(const QString& url, const QString& key);

    // Shared with a test's worker, which may outlive the dialog.
    std::shared_ptr<http_client::Client> http_;
    QString stored_key_;
    bool test_running_ = false;
    bool closed_during_test_ = false;
};

// Builds the dialog and runs it modally; the toolkit's result code.
int show_api_config_dialog(QWidget* parent = nullptr);

}  // namespace api_config_dialog
