#include "ui/api_config_dialog.h"

#include "core/translation_manager.h"
#include "ui/dialog_seam.h"
#include "utils/embedded_config.h"
#include "utils/http_client.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/secure_config.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <stdexcept>

namespace api_config_dialog {

namespace {

using core::translate_text;

QString u8(const char* text) { return QString::fromUtf8(text); }
// Not tr(): inside the dialog that name is QObject::tr, which looks nothing up.
QString text_of(const char* text) { return translate_text(QString::fromUtf8(text)); }

void warn_incomplete(QWidget* parent)
{
    dialog_seam::warning(parent, text_of("Configuration incomplète"), text_of("Veuillez saisir l'URL et la clé API"));
}

}  // namespace

APIConfigDialog::APIConfigDialog(QWidget* parent) : QDialog(parent), http_(std::make_unique<http_client::Client>())
{
    setWindowTitle(text_of("Configuration API - Mirelune"));
    setModal(true);
    resize(500, 400);

    auto* layout = new QVBoxLayout(this);

    auto* security = new QGroupBox(text_of("⚠️ Sécurité"), this);
    auto* security_layout = new QVBoxLayout(security);
    auto* notice = new QTextEdit(security);
    notice->setReadOnly(true);
    notice->setMaximumHeight(80);
    notice->setStyleSheet("background-color: #fff3cd; border: 1px solid #ffeaa7;");
    notice->setPlainText(text_of("IMPORTANT: Vos clés API seront chiffrées et stockées de manière sécurisée. "
                            "Ne partagez jamais ces informations avec des tiers."));
    security_layout->addWidget(notice);
    layout->addWidget(security);

    auto* api = new QGroupBox(text_of("Configuration API Cadrelle"), this);
    auto* form = new QFormLayout(api);
    url_edit = new QLineEdit(api);
    url_edit->setPlaceholderText(embedded_config::instance().get_api_url());
    form->addRow(text_of("URL API:"), url_edit);
    auto* key_row = new QHBoxLayout;
    key_edit = new QLineEdit(api);
    key_edit->setEchoMode(QLineEdit::Password);
    key_edit->setPlaceholderText(text_of("Votre clé API sécurisée"));
    show_key_btn = new QPushButton(u8("👁️"), api);
    show_key_btn->setMaximumWidth(30);
    connect(show_key_btn, &QPushButton::clicked, this, &APIConfigDialog::toggle_key_visibility);
    key_row->addWidget(key_edit);
    key_row->addWidget(show_key_btn);
    form->addRow(text_of("Clé API:"), key_row);
    test_connection_check = new QCheckBox(text_of("Tester la connexion lors de la sauvegarde"), api);
    test_connection_check->setChecked(true);
    form->addRow(test_connection_check);
    layout->addWidget(api);

    auto* status = new QGroupBox(text_of("Statut"), this);
    auto* status_layout = new QVBoxLayout(status);
    status_label = new QLabel(status);
    status_label->setTextFormat(Qt::PlainText);  // may carry network error texts
    status_label->setWordWrap(true);
    status_layout->addWidget(status_label);
    layout->addWidget(status);
    set_status(text_of("Configuration non testée"), "orange");

    auto* buttons = new QHBoxLayout;
    test_btn = new QPushButton(text_of("Tester Connexion"), this);
    save_btn = new QPushButton(text_of("Sauvegarder"), this);
    cancel_btn = new QPushButton(text_of("Annuler"), this);
    buttons->addWidget(test_btn);
    buttons->addStretch();
    buttons->addWidget(save_btn);
    buttons->addWidget(cancel_btn);
    layout->addLayout(buttons);
    connect(test_btn, &QPushButton::clicked, this, &APIConfigDialog::test_connection);
    connect(save_btn, &QPushButton::clicked, this, &APIConfigDialog::save_config);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);

    load_current_config();
}

APIConfigDialog::~APIConfigDialog() = default;

void APIConfigDialog::set_ca_bundle(const QString& pem_path) { http_->set_ca_bundle(pem_path); }

void APIConfigDialog::set_status(const QString& text, const char* colour)
{
    status_label->setText(text);
    status_label->setStyleSheet(QString("color: %1; font-weight: bold;").arg(QString::fromLatin1(colour)));
}

void APIConfigDialog::load_current_config()
{
    const secure_config::ApiConfig config = secure_config::load_api_config();
    if (config.api_url) url_edit->setText(*config.api_url);
    stored_key_ = config.api_key.value_or(QString());
    if (!stored_key_.isEmpty()) {
        // The stored key never goes on screen: an empty field keeps it.
        key_edit->clear();
        key_edit->setPlaceholderText(text_of("🔒 Key stored - leave empty to keep it"));
        set_status(text_of("✅ Configuration chargée"), "green");
    } else {
        set_status(text_of("⚠️ Configuration manquante"), "orange");
    }
}

void APIConfigDialog::toggle_key_visibility()
{
    const bool hidden = key_edit->echoMode() == QLineEdit::Password;
    key_edit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
    show_key_btn->setText(hidden ? u8("🙈") : u8("👁️"));
}

QString APIConfigDialog::entered_or_stored_key() const
{
    const QString typed = key_edit->text().trimmed();
    return typed.isEmpty() ? stored_key_ : typed;
}

void APIConfigDialog::test_connection()
{
    const QString url = url_edit->text().trimmed();
    const QString key = entered_or_stored_key();
    if (url.isEmpty() || key.isEmpty()) {
        warn_incomplete(this);
        return;
    }

    json_file::Json probe = json_file::Json::object();
    probe["test"] = true;
    probe["order_reference"] = "TEST_CONNECTION";
    http_client::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"X-API-KEY", key.toUtf8()}};
    request.body = QByteArray::fromStdString(json_file::dump(probe, -1));
    request.connect_timeout_ms = 10000;
    request.read_timeout_ms = 10000;
    const http_client::Response response = http_->send(request);

    const QString title = text_of("Test Connexion");
    if (!response.ok()) {
        if (response.is_timeout()) {
            set_status(text_of("❌ Timeout de connexion"), "red");
            dialog_seam::critical(this, title, text_of("❌ Timeout: Impossible de joindre l'API"));
        } else {
            set_status(text_of("❌ Erreur") + ": " + response.error_text, "red");
            dialog_seam::critical(this, title, text_of("❌ Erreur de connexion") + ":\n" + response.error_text);
        }
        return;
    }

    const QString status_line = text_of("Statut") + ": " + QString::number(response.status);
    if (response.status == 200 || response.status == 400) {
        set_status(text_of("✅ Connexion API réussie"), "green");
        dialog_seam::information(this, title, text_of("✅ Connexion API réussie!") + "\n" + status_line);
    } else if (response.status == 401) {
        // The server answered, but a refused key is no working configuration.
        set_status(text_of("❌ Serveur joignable, clé API refusée"), "red");
        dialog_seam::warning(this, title, text_of("❌ Serveur joignable, clé API refusée") + "\n" + status_line);
    } else {
        const QString error = text_of("❌ Erreur API") + ": " + QString::number(response.status);
        set_status(error, "red");
        dialog_seam::warning(this, title, error + "\n" + QString::fromUtf8(response.body));
    }
}

void APIConfigDialog::save_config()
{
    const QString url = url_edit->text().trimmed();
    const QString key = entered_or_stored_key();
    if (url.isEmpty() || key.isEmpty()) {
        warn_incomplete(this);
        return;
    }
    if (!url.startsWith("http://") && !url.startsWith("https://")) {
        dialog_seam::warning(this, text_of("URL invalide"), text_of("L'URL doit commencer par http:// ou https://"));
        return;
    }
    if (url.startsWith("http://") &&
        dialog_seam::question(this, text_of("Sécurité"),
                              text_of("⚠️ Vous utilisez HTTP (non sécurisé). Il est recommandé d'utiliser HTTPS. "
                                 "Continuer quand même?")) != QMessageBox::Yes)
        return;
    if (test_connection_check->isChecked()) {
        test_connection();
        if (status_label->text().contains(u8("❌")) &&
            dialog_seam::question(this, text_of("Test échoué"),
                                  text_of("Le test de connexion a échoué. Sauvegarder quand même?")) != QMessageBox::Yes)
            return;
    }
    try {
        // The account number is kept: it is edited elsewhere.
        const auto account = secure_config::load_api_config().account_number;
        secure_config::save_api_config(key, url, account);
    } catch (const std::exception& e) {
        dialog_seam::critical(this, text_of("Erreur de sauvegarde"),
                              text_of("❌ Impossible de sauvegarder") + ":\n" + QString::fromUtf8(e.what()));
        return;
    }
    dialog_seam::information(this, text_of("Configuration sauvegardée"),
                             text_of("✅ Configuration API sauvegardée de manière sécurisée!"));
    accept();
}

int show_api_config_dialog(QWidget* parent)
{
    APIConfigDialog dialog(parent);
    return dialog.exec();
}

}  // namespace api_config_dialog
