/*
 * Collects the server URL, account number and API key in a modal form and stores them through
 * secure_config. check_and_show_first_run_setup() is the entry: it looks at the stored file and
 * runs the dialog when the URL or key is absent. Testing and saving are independent:
 * test_connection() sends one request with the typed values and stores nothing, while
 * save_config() validates and stores without having tested. A successful save ends the dialog with
 * accept(), a confirmed skip with reject(). Texts are looked up by tr() with the French wording as
 * key.
 */
#include "ui/first_run_setup.h"

#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/embedded_config.h"
#include "utils/http_client.h"
#include "utils/json_file.h"
#include "utils/secure_config.h"
#include "utils/translations.h"

#include <QCheckBox>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <stdexcept>

namespace first_run_setup {

namespace {

// The French literals double as lookup keys, so changing one here needs the same change in the
// table, or the French text shows through.
QString t(const char* text) { return tr(QString::fromUtf8(text)); }

bool has_text(const json_file::Json& object, const char* key)
{
    // The type is checked before reading because get<std::string>() throws on a number or null. A
    // missing key, a non-string and an empty string all count as no text.
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && !it->get<std::string>().empty();
}

}  // namespace

QString tr(const QString& text)
{
    const translations::Table& table = translations::translations_zh();
    const auto it = table.constFind(text);
    return it != table.constEnd() ? it.value() : text;
}

FirstRunSetupDialog::FirstRunSetupDialog(QWidget* parent)
    : QDialog(parent), http_(std::make_unique<http_client::Client>())
{
    setWindowTitle(t("Configuration Ordrix - Premier Lancement"));
    setMinimumSize(600, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);

    auto* header = new QLabel(t("🚀 Configuration Ordrix"), this);
    QFont header_font("Arial", 16);
    header_font.setBold(true);
    header->setFont(header_font);
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);

    auto* description = new QLabel(t("Pour envoyer vos commandes à Ordrix, vous devez configurer l'URL de votre "
                                     "serveur et votre clé API.\n\nCes informations sont fournies par votre "
                                     "administrateur Ordrix."),
                                   this);
    description->setWordWrap(true);
    description->setStyleSheet(theme::style("color: @text_grey; padding: 10px;"));
    layout->addWidget(description);

    auto* settings = new QGroupBox(t("Paramètres de Connexion"), this);
    auto* form = new QFormLayout(settings);
    const QString default_url = embedded_config::instance().get_api_url();
    url_input = new QLineEdit(default_url, settings);
    // The configured default is both the initial text and the placeholder, so a user who clears
    // the field still sees it.
    url_input->setPlaceholderText(default_url);
    form->addRow(t("URL du Serveur:"), url_input);
    account_input = new QLineEdit(settings);
    account_input->setPlaceholderText(t("Ex: HALVOREN_FR_001 ou ZR-TEST"));
    form->addRow(t("Numéro de Compte:"), account_input);
    api_key_input = new QLineEdit(settings);
    // Hidden from the start, matching the unticked checkbox below.
    api_key_input->setEchoMode(QLineEdit::Password);
    api_key_input->setPlaceholderText(t("Votre clé API (64 caractères)"));
    form->addRow(t("Clé API:"), api_key_input);
    show_key_checkbox = new QCheckBox(t("Afficher la clé API"), settings);
    connect(show_key_checkbox, &QCheckBox::toggled, this, &FirstRunSetupDialog::toggle_api_key_visibility);
    form->addRow(show_key_checkbox);
    layout->addWidget(settings);

    auto* help = new QGroupBox(t("Comment obtenir votre clé API ?"), this);
    auto* help_layout = new QVBoxLayout(help);
    auto* help_text = new QTextEdit(help);
    help_text->setReadOnly(true);
    help_text->setMaximumHeight(150);
    // Several bold tags open outside the translated string and close inside it, so those table
    // entries have to keep the closing tag, or the bold runs on.
    help_text->setHtml("<ol>"
                       "<li><b>" + t("Connectez-vous</b> à Ordrix avec votre compte") + "</li>"
                       "<li>" + t("Allez dans <b>Settings → API Keys</b>") + "</li>"
                       "<li>" + t("Cliquez sur <b>\"Generate New API Key\"</b>") + "</li>"
                       "<li><b>" + t("Copiez la clé</b> générée (elle ne sera affichée qu'une fois !)") + "</li>"
                       "<li><b>" + t("Collez-la</b> dans le champ ci-dessus") + "</li>"
                       "</ol>" + theme::style("<p style=\"color: @alert_text;\"><b>") +
                       t("⚠️ Important :</b> Ne partagez jamais votre clé API !") + "</p>");
    help_layout->addWidget(help_text);
    layout->addWidget(help);

    auto* buttons = new QHBoxLayout;
    skip_button = new QPushButton(t("Ignorer (configurer plus tard)"), this);
    test_button = new QPushButton(t("Tester la connexion"), this);
    save_button = new QPushButton(t("✓ Sauvegarder et Continuer"), this);
    // Enter in a field triggers this button, hence save_config() and its checks.
    save_button->setDefault(true);
    save_button->setStyleSheet(theme::style(
        "QPushButton { background-color: @success; color: white; font-weight: bold; "
        "padding: 8px 16px; border-radius: 4px; }"
        "QPushButton:hover { background-color: @success_hover; }"));
    buttons->addWidget(skip_button);
    buttons->addStretch();
    buttons->addWidget(test_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);

    // The fixed minimum would otherwise squeeze the form below its own needs.
    resize(sizeHint().expandedTo(minimumSize()));

    connect(skip_button, &QPushButton::clicked, this, &FirstRunSetupDialog::skip_setup);
    connect(test_button, &QPushButton::clicked, this, &FirstRunSetupDialog::test_connection);
    connect(save_button, &QPushButton::clicked, this, &FirstRunSetupDialog::save_config);
}

// Defined here, where http_client::Client is a complete type; the header has a forward
// declaration, through which unique_ptr could not delete.
FirstRunSetupDialog::~FirstRunSetupDialog() = default;

void FirstRunSetupDialog::set_ca_bundle(const QString& pem_path) { http_->set_ca_bundle(pem_path); }

void FirstRunSetupDialog::toggle_api_key_visibility(bool shown)
{
    api_key_input->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
}

void FirstRunSetupDialog::test_connection()
{
    // Trimmed because whitespace picked up by pasting would otherwise end up in the request. The
    // account number plays no part in the test.
    const QString url = url_input->text().trimmed();
    const QString key = api_key_input->text().trimmed();
    if (url.isEmpty() || key.isEmpty()) {
        dialog_seam::warning(this, t("Champs manquants"), t("Veuillez remplir l'URL et la clé API avant de tester."));
        return;
    }

    http_client::Request request;
    request.url = url;
    request.headers = {{"X-API-KEY", key.toUtf8()}, {"Content-Type", "application/json"}};
    // Five seconds each for connecting and reading. send() is called directly from the click
    // handler, so the dialog does not react until it returns.
    request.connect_timeout_ms = 5000;
    request.read_timeout_ms = 5000;
    const http_client::Response response = http_->send(request);

    // ok() separates an HTTP answer from a transport failure, so inside this branch there is a
    // status to judge. 200 alone counts as success; 401 and 403 are reported as a reachable server
    // with a bad key; another code, say 204 or 500, is shown with its number.
    if (response.ok()) {
        if (response.status == 200) {
            dialog_seam::information(this, t("✓ Connexion réussie"),
                                     t("La connexion au serveur Ordrix fonctionne !\n\n"
                                       "Vous pouvez sauvegarder la configuration."));
        } else if (response.status == 401 || response.status == 403) {
            dialog_seam::warning(this, t("Serveur accessible mais clé API invalide"),
                                 t("Le serveur répond mais la clé API semble incorrecte.\n\n"
                                   "Vérifiez votre clé API ou contactez votre administrateur."));
        } else {
            // The body is cut to 200 characters so that a long error page does not fill the box.
            dialog_seam::warning(this, t("Erreur de connexion"),
                                 t("Le serveur a retourné une erreur:") + "\n\nCode: " +
                                     QString::number(response.status) + "\n" + t("Message:") + " " +
                                     QString::fromUtf8(response.body).left(200));
        }
        return;
    }
    // Five kinds share one checklist about URL, server and network; the others fall to the
    // default, which shows the client's own error text.
    switch (response.error) {
    case http_client::ErrorKind::Dns:
    case http_client::ErrorKind::Refused:
    case http_client::ErrorKind::Connection:
    case http_client::ErrorKind::ConnectTimeout:
    case http_client::ErrorKind::Tls:
        dialog_seam::critical(this, t("Serveur inaccessible"),
                              t("Impossible de se connecter au serveur:") + "\n\n" + url + "\n\n" + t("Vérifiez que:") +
                                  "\n" + t("- L'URL est correcte") + "\n" + t("- Le serveur Ordrix est démarré") + "\n" +
                                  t("- Votre connexion réseau fonctionne"));
        break;
    default:
        dialog_seam::critical(this, t("Erreur"),
                              t("Erreur lors du test de connexion:") + "\n\n" + response.error_text);
        break;
    }
}

void FirstRunSetupDialog::save_config()
{
    const QString url = url_input->text().trimmed();
    const QString account = account_input->text().trimmed();
    const QString key = api_key_input->text().trimmed();
    // The checks run in field order and stop at the first failure, leaving the dialog open with
    // the typed values.
    if (url.isEmpty()) {
        dialog_seam::warning(this, t("URL manquante"), t("Veuillez saisir l'URL du serveur."));
        return;
    }
    if (account.isEmpty()) {
        dialog_seam::warning(this, t("Compte manquant"), t("Veuillez saisir votre numéro de compte."));
        return;
    }
    if (key.isEmpty()) {
        dialog_seam::warning(this, t("Clé API manquante"), t("Veuillez saisir votre clé API."));
        return;
    }
    // Counted after trimming: 31 characters are refused, 32 pass. The 64 named in the message is
    // not enforced.
    if (key.size() < 32) {
        dialog_seam::warning(this, t("Clé API invalide"),
                             t("La clé API semble trop courte.\n\nUne clé API valide fait généralement 64 caractères."));
        return;
    }
    try {
        // An exception from the store keeps the dialog open, so accept() below is reached after a
        // normal return.
        secure_config::save_api_config(key, url, account);
    } catch (const std::exception& e) {
        dialog_seam::critical(this, t("Erreur de sauvegarde"),
                              t("Impossible de sauvegarder la configuration:") + "\n\n" + QString::fromUtf8(e.what()));
        return;
    }
    dialog_seam::information(this, t("✓ Configuration sauvegardée"),
                             t("La configuration a été sauvegardée avec succès !\n\n"
                               "Vous pouvez maintenant envoyer vos commandes à Ordrix."));
    accept();
}

void FirstRunSetupDialog::skip_setup()
{
    const auto answer = dialog_seam::question(
        this, t("Ignorer la configuration ?"),
        t("Si vous ignorez cette configuration, vous ne pourrez pas envoyer de commandes à Ordrix.\n\n"
          "Vous pourrez configurer l'API plus tard dans Settings.\n\nVoulez-vous vraiment ignorer ?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default button, so Enter returns to the form. Skipping stores nothing, so the
    // dialog comes back at the next check unless the settings have been stored by then.
    if (answer == QMessageBox::Yes) reject();
}

bool check_and_show_first_run_setup(QWidget* parent)
{
    const auto stored = json_file::read_json(secure_config::instance().config_file());
    // An empty read_json() result or one that is no JSON object leads to the dialog, as does an
    // empty URL or key. The account number is not looked at.
    if (stored && stored->is_object() && has_text(*stored, "api_url") && has_text(*stored, "api_key")) return true;
    FirstRunSetupDialog dialog(parent);
    dialog.exec();
    // The dialog's result is ignored: saved or skipped, the caller gets true.
    return true;
}

}  // namespace first_run_setup
