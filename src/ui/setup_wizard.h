#pragma once
// First-run setup: the interface language, the LAN role and, for a client,
// a tested server address and token. Finish writes installation_config.json,
// the language files and, for a client, network_config.json.

#include <QPointer>
#include <QString>
#include <QThread>
#include <QWizard>
#include <QWizardPage>

#include <cstdint>
#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace socket_layer {
class TcpSocket;
}

// Shows the wizard modally, on the running application object or on one it
// creates (and leaves alive for the caller). True when Finish saved the
// configuration; false on Cancel or when the window was closed.
bool run_setup_wizard();

namespace setup_wizard {
// Blocks until every server test left running by a closed wizard has ended.
void wait_for_abandoned_tests();
}  // namespace setup_wizard

// One connect exchange with a LAN server, in a worker thread.
class ServerTestThread : public QThread {
    Q_OBJECT
public:
    struct Timeouts {
        int connect_ms = 5000;
        int reply_ms = 5000;
    };

    ServerTestThread(const QString& host, std::uint16_t port = 8888,
                     const std::optional<QString>& network_token = std::nullopt, QObject* parent = nullptr);
    ~ServerTestThread() override;

    void set_timeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    // Makes a running test give up soon; its result is then an error.
    void abort();

    // The test itself, on the calling thread: success flag and result text.
    static std::pair<bool, QString> test_server(const QString& host, std::uint16_t port,
                                                const std::optional<QString>& network_token, const Timeouts& timeouts,
                                                socket_layer::TcpSocket& socket);

signals:
    // The test's result, emitted exactly once per run (not the thread's own end).
    void finished(bool success, const QString& message);

protected:
    void run() override;

private:
    QString host_;
    std::uint16_t port_;
    std::optional<QString> network_token_;
    Timeouts timeouts_;
    std::unique_ptr<socket_layer::TcpSocket> socket_;
};

class SetupWizard : public QWizard {
    Q_OBJECT
public:
    enum PageId { LanguagePageId = 0, WelcomePageId = 1, ModePageId = 2, ServerConfigPageId = 3, ClientConfigPageId = 4 };

    SetupWizard();
    ~SetupWizard() override;

    QString selected_language = QStringLiteral("en");
    QString mode;             // "server" or "client"; empty until chosen
    QString server_ip;        // empty until the client page validated
    QString network_token;

    bool save_configuration();
    // The buttons, the window title and Qt's own texts in selected_language.
    void apply_language();

    void done(int result) override;
};

class LanguagePage : public QWizardPage {
    Q_OBJECT
public:
    explicit LanguagePage(QWidget* parent = nullptr);
    void initializePage() override;
    QString selected_language = QStringLiteral("en");

private:
    void build();
    QButtonGroup* group_ = nullptr;
};

class WelcomePage : public QWizardPage {
    Q_OBJECT
public:
    explicit WelcomePage(QWidget* parent = nullptr);
    void initializePage() override;

private:
    QLabel* intro_ = nullptr;
};

class ModePage : public QWizardPage {
    Q_OBJECT
public:
    explicit ModePage(QWidget* parent = nullptr);
    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;
    int nextId() const override;

private:
    void build();
    QButtonGroup* group_ = nullptr;
    QRadioButton* server_button_ = nullptr;
    QRadioButton* client_button_ = nullptr;
    QLabel* server_desc_ = nullptr;
    QLabel* client_desc_ = nullptr;
};

class ServerConfigPage : public QWizardPage {
    Q_OBJECT
public:
    explicit ServerConfigPage(QWidget* parent = nullptr);
    void initializePage() override;
    int nextId() const override { return -1; }
    QString get_local_ip() const;

private:
    QLabel* info_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* warning_ = nullptr;
};

class ClientConfigPage : public QWizardPage {
    Q_OBJECT
public:
    explicit ClientConfigPage(QWidget* parent = nullptr);
    ~ClientConfigPage() override;
    void initializePage() override;
    int nextId() const override { return -1; }
    bool validatePage() override;

    bool connection_ok() const { return connection_ok_; }
    bool test_running() const { return test_thread_ != nullptr; }

    // Where and how long the test waits; tests point it at a local responder.
    void set_test_target(std::uint16_t port, const ServerTestThread::Timeouts& timeouts);

public slots:
    void test_connection();

private slots:
    void on_test_finished(bool success, const QString& message);
    void on_value_edited();

private:
    void build();
    QString lang() const;
    void set_busy(bool busy);

    bool connection_ok_ = false;
    QPointer<ServerTestThread> test_thread_;
    std::uint16_t test_port_ = 8888;
    ServerTestThread::Timeouts test_timeouts_;

    QLabel* instruction_ = nullptr;
    QLabel* ip_label_ = nullptr;
    QLineEdit* ip_input_ = nullptr;
    QLabel* token_label_ = nullptr;
    QLineEdit* token_input_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* result_ = nullptr;
};
