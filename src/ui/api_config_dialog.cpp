/*
 * Edits the service URL and the API key, optionally probes them with a POST, and saves them
 * through secure_config. The test button and the save button both lead to run_test(), which sends
 * the probe on a worker and comes back to show_test_result(); saving passes a continuation that
 * calls store(), the test button passes none. Two flags tie the steps together: test_running_
 * keeps a second test or save from starting, and closed_during_test_ keeps a late answer from
 * opening boxes or saving. The outcome reaches the continuation through the text of status_label.
 */
#include "ui/api_config_dialog.h"

#include "core/translation_manager.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/background_task.h"
#include "utils/embedded_config.h"
#include "utils/helpers.h"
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

using helpers::u8;
// Not named tr: inside the dialog's members that name is QObject::tr, which
// knows none of the program's tables.
QString t(const char* text) { return translate_text(QString::fromUtf8(text)); }

void warn_incomplete(QWidget* parent)
{
    dialog_seam::warning(parent, t("Configuration incomplète"), t("Veuillez saisir l'URL et la clé API"));
}

}  // namespace

APIConfigDialog::APIConfigDialog(QWidget* parent) : QDialog(parent), http_(std::make_shared<http_client::Client>())
{
    setWindowTitle(t("Configuration API - Mirelune"));
    setModal(true);
    resize(500, 400);

    auto* layout = new QVBoxLayout(this);

    auto* security = new QGroupBox(t("⚠️ Sécurité"), this);
    auto* security_layout = new QVBoxLayout(security);
    auto* notice = new QTextEdit(security);
    notice->setReadOnly(true);
    notice->setMaximumHeight(80);
    notice->setStyleSheet(theme::style("background-color: @warning_fill; border: 1px solid @warning_border;"));
    notice->setPlainText(t("IMPORTANT: Vos clés API seront chiffrées et stockées de manière sécurisée. "
                            "Ne partagez jamais ces informations avec des tiers."));
    security_layout->addWidget(notice);
    layout->addWidget(security);

    auto* api = new QGroupBox(t("Configuration API Cadrelle"), this);
    auto* form = new QFormLayout(api);
    url_edit = new QLineEdit(api);
    url_edit->setPlaceholderText(embedded_config::instance().get_api_url());
    form->addRow(t("URL API:"), url_edit);
    auto* key_row = new QHBoxLayout;
    key_edit = new QLineEdit(api);
    key_edit->setEchoMode(QLineEdit::Password);
    key_edit->setPlaceholderText(t("Votre clé API sécurisée"));
    show_key_btn = new QPushButton(u8("👁️"), api);
    show_key_btn->setMaximumWidth(30);
    connect(show_key_btn, &QPushButton::clicked, this, &APIConfigDialog::toggle_key_visibility);
    key_row->addWidget(key_edit);
    key_row->addWidget(show_key_btn);
    form->addRow(t("Clé API:"), key_row);
    test_connection_check = new QCheckBox(t("Tester la connexion lors de la sauvegarde"), api);
    test_connection_check->setChecked(true);
    form->addRow(test_connection_check);
    layout->addWidget(api);

    auto* status = new QGroupBox(t("Statut"), this);
    auto* status_layout = new QVBoxLayout(status);
    status_label = new QLabel(status);
    status_label->setTextFormat(Qt::PlainText);  // may carry network error texts
    status_label->setWordWrap(true);
    status_layout->addWidget(status_label);
    layout->addWidget(status);
    set_status(t("Configuration non testée"), "orange");

    auto* buttons = new QHBoxLayout;
    test_btn = new QPushButton(t("Tester Connexion"), this);
    save_btn = new QPushButton(t("Sauvegarder"), this);
    cancel_btn = new QPushButton(t("Annuler"), this);
    buttons->addWidget(test_btn);
    buttons->addStretch();
    buttons->addWidget(save_btn);
    buttons->addWidget(cancel_btn);
    layout->addLayout(buttons);
    connect(test_btn, &QPushButton::clicked, this, &APIConfigDialog::test_connection);
    connect(save_btn, &QPushButton::clicked, this, &APIConfigDialog::save_config);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    // Runs on accept and reject alike and records whether a test was still waiting for its answer,
    // since the reply may arrive after the dialog is closed but before it is destroyed.
    connect(this, &QDialog::finished, this, [this] { closed_during_test_ = test_running_; });

    // Comes last because it writes into the fields and the status label made above and replaces
    // the initial status text.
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
        key_edit->setPlaceholderText(t("🔒 Key stored - leave empty to keep it"));
        set_status(t("✅ Configuration chargée"), "green");
    } else {
        set_status(t("⚠️ Configuration manquante"), "orange");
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
    // Blanks alone count as no entry: they trim to an empty string and the stored key is used. The
    // result is empty only when there is neither a typed nor a stored key, and both callers refuse
    // that.
    const QString typed = key_edit->text().trimmed();
    return typed.isEmpty() ? stored_key_ : typed;
}

bool APIConfigDialog::refuse_while_testing()
{
    // test_connection() and save_config() both call this first, so at most one probe is out at a
    // time and the two flags describe that one.
    if (!test_running_) return false;
    dialog_seam::information(this, t("Test Connexion"),
                             t("⏳ Un test de connexion est déjà en cours. Veuillez attendre son résultat."));
    return true;
}

void APIConfigDialog::test_connection()
{
    if (refuse_while_testing()) return;
    const QString url = url_edit->text().trimmed();
    const QString key = entered_or_stored_key();
    if (url.isEmpty() || key.isEmpty()) {
        warn_incomplete(this);
        return;
    }
    run_test(url, key, nullptr);
}

// The caller must have checked that url and key are not empty and that no test is running. The
// continuation runs once the result has been shown, whether the test succeeded or not, so it has
// to judge the outcome itself; an empty one means nothing follows.
void APIConfigDialog::run_test(const QString& url, const QString& key, std::function<void()> then)
{
    json_file::Json probe = json_file::Json::object();
    probe["test"] = true;
    probe["order_reference"] = "TEST_CONNECTION";
    http_client::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"X-API-KEY", key.toUtf8()}};
    request.body = QByteArray::fromStdString(json_file::dump(probe, -1));
    request.connect_timeout_ms = test_timeout_ms;
    request.read_timeout_ms = test_timeout_ms;

    // The request goes out on a worker with its own copy of everything; the
    // dialog keeps painting and its status says a test is under way.
    set_status(t("🔄 Test de connexion en cours..."), theme::kInfo);
    // Set before the worker starts, so a click handled while it runs is already refused. The
    // closed mark is reset because it may be left over from an earlier test of the same dialog.
    test_running_ = true;
    closed_during_test_ = false;
    // The worker's lambda holds this copy of the pointer and not the dialog, so the client lives
    // until send() returns even if the dialog is gone.
    const std::shared_ptr<http_client::Client> http = http_;
    background_task::run<http_client::Response>(
        this, [http, request] { return http->send(request); },
        [this, then = std::move(then)](http_client::Response response) {
            // Cleared before anything else: the continuation may end in accept(), and its finished
            // signal would otherwise record a close during the test. The answer is in at this
            // point, so a new test may start.
            test_running_ = false;
            show_test_result(response);
            // A dialog closed meanwhile neither shows the outcome nor saves.
            if (then && !closed_during_test_) then();
        });
}

void APIConfigDialog::show_test_result(const http_client::Response& response)
{
    // The status label is updated in every case; only the boxes are left out for a dialog that has
    // already been closed.
    const bool boxes = !closed_during_test_;
    const QString title = t("Test Connexion");
    if (!response.ok()) {
        if (response.is_timeout()) {
            set_status(t("❌ Timeout de connexion"), "red");
            if (boxes) dialog_seam::critical(this, title, t("❌ Timeout: Impossible de joindre l'API"));
        } else {
            set_status(t("❌ Erreur") + ": " + response.error_text, "red");
            if (boxes) dialog_seam::critical(this, title, t("❌ Erreur de connexion") + ":\n" + response.error_text);
        }
        return;
    }

    const QString status_line = t("Statut") + ": " + QString::number(response.status);
    // A 400 counts as success: the server answered and rejected the probe as a request, but did
    // not refuse the key with 401. Every failing branch of this method puts a ❌ in the status
    // text, and save_config() looks for that character, so a new failure text needs it too.
    if (response.status == 200 || response.status == 400) {
        set_status(t("✅ Connexion API réussie"), "green");
        if (boxes) dialog_seam::information(this, title, t("✅ Connexion API réussie!") + "\n" + status_line);
    } else if (response.status == 401) {
        // The server answered, but a refused key is no working configuration.
        set_status(t("❌ Serveur joignable, clé API refusée"), "red");
        if (boxes) dialog_seam::warning(this, title, t("❌ Serveur joignable, clé API refusée") + "\n" + status_line);
    } else {
        const QString error = t("❌ Erreur API") + ": " + QString::number(response.status);
        set_status(error, "red");
        if (boxes) dialog_seam::warning(this, title, error + "\n" + QString::fromUtf8(response.body));
    }
}

void APIConfigDialog::save_config()
{
    if (refuse_while_testing()) return;
    const QString url = url_edit->text().trimmed();
    const QString key = entered_or_stored_key();
    if (url.isEmpty() || key.isEmpty()) {
        warn_incomplete(this);
        return;
    }
    if (!url.startsWith("http://") && !url.startsWith("https://")) {
        dialog_seam::warning(this, t("URL invalide"), t("L'URL doit commencer par http:// ou https://"));
        return;
    }
    // An http address needs an explicit yes; any other answer leaves the dialog open with nothing
    // tested or saved.
    if (url.startsWith("http://") &&
        dialog_seam::question(this, t("Sécurité"),
                              t("⚠️ Vous utilisez HTTP (non sécurisé). Il est recommandé d'utiliser HTTPS. "
                                 "Continuer quand même?")) != QMessageBox::Yes)
        return;
    if (!test_connection_check->isChecked()) {
        store(url, key);
        return;
    }
    // The URL and key are captured by value, so what is saved is exactly what was tested, even if
    // the fields are edited while the answer is awaited.
    run_test(url, key, [this, url, key] {
        if (status_label->text().contains(u8("❌")) &&
            dialog_seam::question(this, t("Test échoué"),
                                  t("Le test de connexion a échoué. Sauvegarder quand même?")) != QMessageBox::Yes)
            return;
        store(url, key);
    });
}

void APIConfigDialog::store(const QString& url, const QString& key)
{
    // Reading the account number sits inside the try as well, so a load that throws stops the save
    // before the stored settings are written without that number.
    try {
        // The account number is kept: it is edited elsewhere.
        const auto account = secure_config::load_api_config().account_number;
        secure_config::save_api_config(key, url, account);
    } catch (const std::exception& e) {
        dialog_seam::critical(this, t("Erreur de sauvegarde"),
                              t("❌ Impossible de sauvegarder") + ":\n" + QString::fromUtf8(e.what()));
        return;
    }
    dialog_seam::information(this, t("Configuration sauvegardée"),
                             t("✅ Configuration API sauvegardée de manière sécurisée!"));
    // Reached only when the save has not thrown, so an accepted dialog means the settings were
    // handed over for storage; after an error the dialog stays open for another try.
    accept();
}

int show_api_config_dialog(QWidget* parent)
{
    APIConfigDialog dialog(parent);
    return dialog.exec();
}

}  // namespace api_config_dialog
