/*
 * Lets the user enter, test and store the connection settings of the Ordrix integration. The
 * constructor fills the three fields from the integration's current config and wires the buttons;
 * after that the fields are the working copy, and the integration sees them only when a complete
 * set is saved. The test reads the address straight from its field, so it can be tried before
 * saving. A successful save is the one path here that accepts the dialog, and
 * show_ordrix_config_dialog turns that into its return value.
 */
#include "ui/ordrix_config_dialog.h"

#include "core/translation_manager.h"
#include "services/ordrix_integration.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/http_client.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ordrix_integration {

namespace {

// Not tr(): inside the dialog that name is QObject::tr, which looks nothing up.
QString text_of(const char* text) { return core::translate_text(QString::fromUtf8(text)); }

// Takes the source text and translates it itself, so callers pass the untranslated label.
QLabel* bold_label(const char* text, QWidget* parent)
{
    auto* label = new QLabel(text_of(text), parent);
    label->setStyleSheet("font-weight: bold;");
    return label;
}

// The colour goes into the sheet as it stands, without theme::style, so it must be a finished CSS
// colour and not an "@" name.
QPushButton* coloured_button(const char* text, const char* colour, QWidget* parent)
{
    auto* button = new QPushButton(text_of(text), parent);
    button->setStyleSheet(QString("QPushButton { background-color: %1; color: white; font-weight: bold; "
                                  "padding: 10px 20px; border-radius: 5px; }")
                              .arg(QString::fromLatin1(colour)));
    return button;
}

}  // namespace

OrdrixConfigDialog::OrdrixConfigDialog(QWidget* parent, OrdrixIntegration& integration)
    : QDialog(parent), integration_(integration)
{
    setWindowTitle(text_of("Ordrix Configuration"));
    setModal(true);
    setMinimumWidth(500);
    setStyleSheet(theme::style("QLineEdit { padding: 8px; border: 2px solid @soft_border; border-radius: 5px; }"
                               "QLineEdit:focus { border-color: @brand; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto* title = new QLabel(text_of("Configure Ordrix Integration"), this);
    title->setStyleSheet(theme::style("font-size: 16px; font-weight: bold; color: @brand;"));
    layout->addWidget(title);
    auto* description = new QLabel(
        text_of("Connect Cadrelle Zozorivov to Ordrix web platform. Generate an API key from Ordrix Settings page."), this);
    description->setStyleSheet(theme::style("color: @text_grey;"));
    description->setWordWrap(true);
    layout->addWidget(description);

    layout->addWidget(bold_label("API URL:", this));
    // The field belongs to the dialog as a Qt child, like the other widgets here, so nothing is
    // deleted by hand.
    url_input = new QLineEdit(integration_.config.api_url, this);
    url_input->setPlaceholderText(text_of("e.g., https://ordrix.example.com or http://localhost:3000"));
    layout->addWidget(url_input);

    layout->addWidget(bold_label("Account Number:", this));
    account_input = new QLineEdit(integration_.config.account_number, this);
    account_input->setPlaceholderText(text_of("e.g., ZR-TEST"));
    layout->addWidget(account_input);

    layout->addWidget(bold_label("API Key:", this));
    key_input = new QLineEdit(integration_.config.api_key, this);
    key_input->setEchoMode(QLineEdit::Password);
    key_input->setPlaceholderText(text_of("Paste your API key from Ordrix Settings"));
    layout->addWidget(key_input);

    auto* buttons = new QHBoxLayout;
    test_button = coloured_button("Test Connection", theme::kInfo, this);
    cancel_button = coloured_button("Cancel", theme::kSecondary, this);
    save_button = coloured_button("Save & Enable", theme::kBrand, this);
    buttons->addWidget(test_button);
    buttons->addStretch();
    buttons->addWidget(cancel_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);

    connect(test_button, &QPushButton::clicked, this, &OrdrixConfigDialog::test_connection);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, &OrdrixConfigDialog::save_config);
}

// Asks the address for its root page and reports the outcome. The request carries neither account
// number nor key, so a success shows that the address answers and says nothing about the
// credentials.
void OrdrixConfigDialog::test_connection()
{
    QString base = url_input->text().trimmed();
    if (base.isEmpty()) {
        dialog_seam::warning(this, text_of("Error"), text_of("Please enter an API URL"));
        return;
    }
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);

    http_client::Request request;
    request.url = base + "/";
    // The reply is awaited right here, in the button's handler, so short limits keep a silent
    // server from holding up the dialog for long.
    request.connect_timeout_ms = 5000;
    request.read_timeout_ms = 5000;
    const http_client::Response response = integration_.http().send(request);

    // ok() tells that a reply arrived, not that it was a good one; the HTTP status is judged
    // separately, and anything but 200 is shown as a failure.
    if (response.ok()) {
        if (response.status == 200)
            dialog_seam::information(this, text_of("Success"), text_of("✅ Connected successfully to Ordrix API!"));
        else
            dialog_seam::warning(this, text_of("Connection Failed"),
                                 text_of("Server responded with status code") + ": " + QString::number(response.status));
        return;
    }
    switch (response.error) {
    case http_client::ErrorKind::ConnectTimeout:
    case http_client::ErrorKind::ReadTimeout:
        dialog_seam::warning(this, text_of("Connection Failed"), text_of("Connection timeout. Check your network and API URL."));
        break;
    case http_client::ErrorKind::Dns:
    case http_client::ErrorKind::Refused:
    case http_client::ErrorKind::Connection:
    case http_client::ErrorKind::Tls:
        dialog_seam::warning(this, text_of("Connection Failed"), text_of("Cannot connect to server. Check the API URL."));
        break;
    // Error kinds without a message of their own show the client's error text.
    default:
        dialog_seam::warning(this, text_of("Error"), text_of("Unexpected error") + ": " + response.error_text);
        break;
    }
}

void OrdrixConfigDialog::save_config()
{
    // The values are gathered in a separate record, so an incomplete form leaves the integration's
    // config untouched.
    OrdrixConfig record;
    record.api_url = url_input->text().trimmed();
    record.account_number = account_input->text().trimmed();
    record.api_key = key_input->text().trimmed();
    // Saving also switches the integration on, as the button says; this dialog offers no way to
    // save it disabled.
    record.enabled = true;
    if (record.api_url.isEmpty() || record.account_number.isEmpty() || record.api_key.isEmpty()) {
        dialog_seam::warning(this, text_of("Incomplete Configuration"), text_of("Please fill in all fields."));
        return;
    }
    // After a failed save the dialog stays open and keeps what was typed.
    if (!integration_.save_config(record)) {
        dialog_seam::warning(this, text_of("Error"), text_of("Failed to save configuration. Check the database."));
        return;
    }
    dialog_seam::information(this, text_of("Success"), text_of("✅ Ordrix configuration saved successfully!"));
    accept();
}

bool show_ordrix_config_dialog(QWidget* parent, const QString& db_path)
{
    // Declared before the dialog, which holds a reference to it: locals are destroyed in reverse
    // order, so the integration outlives the dialog.
    OrdrixIntegration integration(db_path);
    OrdrixConfigDialog dialog(parent, integration);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace ordrix_integration
