/*
 * Turns the window's current lens results into an order, saves it as a JSON file, posts that
 * file's content to the ordering service and reports the outcome in boxes and tooltips.
 * send_and_export runs the sequence: check name and eye fields, obtain a history entry and wearer
 * id, strip the Zo values, build, write, read back, send. A failed check leaves through refuse, a
 * rejected send through show_failure, and an exception while filing or sending through
 * show_system_error.
 */
#include "logic/send_order.h"

#include "core/calculator.h"
#include "core/translation_manager.h"
#include "tools/resultats_calculs.h"
#include "ui/api_config_dialog.h"
#include "ui/dialog_seam.h"
#include "ui/settings_dialog.h"
#include "utils/database.h"
#include "utils/logger_config.h"
#include "utils/secure_api_client.h"
#include "utils/secure_config.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTabWidget>
#include <QToolTip>

#include <stdexcept>

namespace send_order {

namespace {

using core::translate_text;
using json_file::Json;

auto log() { return logger_config::get_logger("logic.send_order"); }

QString u8(const char* text) { return QString::fromUtf8(text); }

void tooltip(VYRNCalculator& window, const QString& text, int ms)
{
    QToolTip::showText(QCursor::pos(), text, &window, QRect(), ms);
}

// Returns false so that a check can leave the flow in one statement. `text` is the untranslated
// UTF-8 key.
bool refuse(VYRNCalculator& window, const char* text)
{
    tooltip(window, translate_text(u8(text)), 2500);
    window.refresh_result_page();
    return false;
}

// Box texts are rich text (a bold main line): everything that comes from
// outside (server replies, error texts, names) is escaped.
QString html(const QString& text) { return text.toHtmlEscaped().replace('\n', "<br>"); }

// Escapes main_text itself but joins the lines unchanged, so callers must pass outside text
// through html() first. An empty entry makes a blank line.
QString box_text(const QString& main_text, const QStringList& lines)
{
    return "<b>" + html(main_text) + "</b><br><br>" + lines.join("<br>");
}

// Whether the eye's corneal diameter is filled; throws when one of the three
// fields the check reads is missing.
bool eye_filled(VYRNCalculator& window, const QString& eye)
{
    // Sphere and K flat only have to exist; the diameter text alone decides the answer, and blanks
    // count as empty.
    auto* diameter = window.field_as<QLineEdit>(eye + u8("_Corneal ø 30°"));
    auto* sphere = window.field_as<QAbstractSpinBox>(eye + "_sphere");
    auto* k_flat = window.field_as<QAbstractSpinBox>(eye + "_KFlat");
    if (!diameter || !sphere || !k_flat) throw std::runtime_error("missing eye field");
    return !diameter->text().trimmed().isEmpty();
}

// Rewrites the window's own record, "5mm" becoming "5". A missing record turns into one holding
// just an empty Zo, which build_order_data later skips for want of P and S.
void bare_zo_in_place(std::optional<LensResult>& record)
{
    LensResult r = record.value_or(LensResult());
    r["Zo"] = bare_zo(r.value("Zo"));
    record = r;
}

void show_success(VYRNCalculator& window, const Json& payload, const QString& message)
{
    // A key the payload lacks shows as N/A; a value that is not a string shows as its JSON text.
    auto field = [&](const char* key) {
        const auto it = payload.find(key);
        if (it == payload.end()) return QStringLiteral("N/A");
        return it->is_string() ? QString::fromStdString(it->get<std::string>())
                               : QString::fromStdString(it->dump());
    };
    const QStringList lines{html(translate_text("Your order has been sent to Cadrelle Order platform.")),
                            QString(),
                            u8("📦 ") + html(translate_text("Order reference")) + ": " + html(field("order_reference")),
                            u8("👤 ") + html(translate_text("Account")) + ": " + html(field("account_number")),
                            QString(),
                            html(message)};
    dialog_seam::information(&window, translate_text(u8("✅ Success")),
                             box_text(translate_text("Order sent successfully!"), lines));
}

// Names the order file without its folder. `message` arrives raw and is escaped here.
void show_failure(VYRNCalculator& window, const QString& message, const QString& order_file)
{
    const QStringList lines{html(translate_text("The order could not be sent to Cadrelle.")),
                            QString(),
                            "<b>" + html(translate_text("Error")) + "</b>: " + html(message),
                            QString(),
                            html(translate_text("Your order has been saved locally in:")),
                            html(QFileInfo(order_file).fileName()),
                            QString(),
                            html(translate_text("You can try again later or check your API configuration in Settings."))};
    dialog_seam::critical(&window, translate_text(u8("❌ Order Failed")),
                          box_text(translate_text("Failed to send order"), lines));
}

void show_system_error(VYRNCalculator& window, const QString& error)
{
    const QStringList lines{html(translate_text("An unexpected error occurred:")), QString(),
                            "<b>" + html(translate_text("Error")) + "</b>: " + html(error), QString(),
                            "Please contact support if this persists."};
    dialog_seam::critical(&window, translate_text(u8("❌ System Error")),
                          box_text(translate_text("System error during order submission"), lines));
    tooltip(window, translate_text(u8("❌ System error")), 3000);
    log()->error(("Exception système: " + error).toStdString());
}

// The settings dialog's API tab when it has one; otherwise the API settings
// dialog, so that "Yes" always leads somewhere the key can be entered.
void open_api_settings(VYRNCalculator& window)
{
    std::unique_ptr<SettingsDialog> settings = window.modal_account_number();
    auto* tabs = settings ? settings->findChild<QTabWidget*>("tab_widget") : nullptr;
    // Index 4 is the fifth tab, hence the count test before it is selected.
    if (tabs && tabs->count() > 4) {
        tabs->setCurrentIndex(4);
        settings->exec();
        return;
    }
    settings.reset();
    api_config_dialog::show_api_config_dialog(&window);
}

// Joins the wearer id and the time to the second: wearer 12 gets order_12_ plus the stamp, and a
// name already taken gains _2, then _3. The folder is created when absent; if that fails, the
// function throws.
QString order_file_path(qint64 wearer_id)
{
    const QString folder = QDir(database::get_data_dir()).filePath("order");
    if (!QDir().mkpath(folder)) throw std::runtime_error(("Cannot create folder " + folder).toStdString());
    const QString stem = QDir(folder).filePath("order_" + QString::number(wearer_id) + "_" +
                                               QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss"));
    // Order files are never replaced: a second send within the same second
    // gets a numbered name.
    QString path = stem + ".json";
    for (int n = 2; QFileInfo::exists(path); ++n) path = stem + "_" + QString::number(n) + ".json";
    return path;
}

}  // namespace

QString bare_zo(const QVariant& zo)
{
    // A number or an absent value is not converted; it gives an empty text.
    if (zo.type() != QVariant::String) return QString();
    QString text = zo.toString();
    return text.remove("Zo ").remove("mm").trimmed();
}

// Zo goes in as the record holds it, so the caller must have shortened it beforehand. A skipped
// eye has no key in the order at all.
Json build_order_data(const QString& account_number, const QString& wearer_name, const QString& date,
                      const std::optional<QVariantMap>& od, const std::optional<QVariantMap>& os)
{
    Json order = Json::object();
    order["order_reference"] = (account_number + "_" + wearer_name + "_" + date).toStdString();
    order["account_number"] = account_number.toStdString();
    for (const auto& [eye, record] : {std::pair{"OD", &od}, std::pair{"OS", &os}}) {
        if (!*record) continue;
        const QVariantMap& r = **record;
        if (r.value("P").toString().isEmpty() || r.value("S").toString().isEmpty()) continue;
        Json values = Json::object();
        // A key that is present is written as a string even when empty; an absent one is left out.
        for (const char* key : {"P", "M", "T", "S", "Diameter", "Zo"})
            if (r.contains(key)) values[key] = r.value(key).toString().toStdString();
        order[eye] = values;
    }
    return order;
}

bool send_and_export(VYRNCalculator& window, std::optional<qint64> entry_id)
{
    // Runs first because the order is built from the window's records, which this call brings up
    // to date.
    resultats_calculs::update_result_values(window);

    const QString name = window.name_input ? window.name_input->text().trimmed() : QString();
    if (name.isEmpty()) return refuse(window, "❌ Nom du porteur manquant");

    bool od_filled = false;
    bool os_filled = false;
    // A missing field counts as incomplete input and is refused, not passed on as an error.
    try {
        od_filled = eye_filled(window, VYRNCalculator::kRightEye);
        os_filled = eye_filled(window, VYRNCalculator::kLeftEye);
    } catch (const std::exception&) {
        return refuse(window, "❌ Paramètres incomplets pour le calcul des lentilles");
    }
    if (!od_filled && !os_filled) return refuse(window, "❌ Remplir au moins un œil complet");

    // The one history entry of this order: the caller's, or saved here.
    if (!entry_id) entry_id = window.save_results_to_db(QStringLiteral("saved"));

    std::optional<qint64> wearer_id;
    try {
        // A failed lookup is logged and then handled like an unknown wearer, ending in the refusal
        // below.
        wearer_id = database::get_wearer_id(name);
    } catch (const std::exception& e) {
        log()->error(("Recherche du porteur impossible: " + QString::fromUtf8(e.what())).toStdString());
    }
    if (!wearer_id) return refuse(window, "❌ Impossible de créer ou trouver le patient");

    QString account = secure_config::load_api_config().account_number.value_or(QString());
    // The replacement for an empty account number also begins order_reference.
    if (account.isEmpty()) account = QStringLiteral("ZR-TEST");

    // Must come before build_order_data, which copies Zo unchanged.
    bare_zo_in_place(window.last_result_od);
    bare_zo_in_place(window.last_result_os);

    const QString today = QDate::currentDate().toString("yyyyMMdd");
    // An eye whose diameter field is empty goes in as nullopt, so a record the window still holds
    // for it does not enter the order.
    const Json order_data = build_order_data(account, name, today, od_filled ? window.last_result_od : std::nullopt,
                                             os_filled ? window.last_result_os : std::nullopt);

    try {
        // Written before sending, so a copy exists whatever the service answers and show_failure
        // can name it.
        const QString file = order_file_path(*wearer_id);
        QString error;
        if (!json_file::write_json(file, order_data, {}, &error)) throw std::runtime_error(error.toStdString());

        // The order is sent as read back from disk, so the saved copy and the posted one agree,
        // and an unreadable file stops the flow before sending.
        const auto payload = json_file::read_json(file, &error);
        if (!payload) throw std::runtime_error(error.toStdString());

        // Declared outside the block to survive it; the end of the block destroys the progress
        // dialog before a message box opens.
        secure_api_client::ApiResult result;
        {
            // A range of 0 to 0 shows a busy bar without a percentage.
            QProgressDialog progress(translate_text(u8("🔄 Sending order to Cadrelle...")), QString(), 0, 0, &window);
            progress.setWindowTitle(translate_text("Order Submission"));
            progress.setCancelButton(nullptr);
            progress.setWindowModality(Qt::WindowModal);
            progress.setMinimumDuration(0);
            progress.setStyleSheet("background-color: white;");
            progress.setMinimumWidth(400);
            progress.show();
            // Lets the dialog paint before the send call, which returns only with the final
            // result.
            QCoreApplication::processEvents();
            result = secure_api_client::send_order(*payload, 3);
            progress.close();
        }
        const QString message = result.text();

        if (result.success) {
            // entry_id can still be empty here when saving gave none; the order is then reported
            // as sent without a history mark.
            if (entry_id) database::update_order_status(*entry_id, QStringLiteral("sent"));
            show_success(window, *payload, message);
            tooltip(window, translate_text(u8("✅ Order sent!")), 2000);
            return true;
        }

        show_failure(window, message, file);
        // Server text: escaped, and forced to rich text so it is never read as markup.
        tooltip(window, "<p>" + html(u8("❌ ") + message.left(50)) + "</p>", 3000);
        log()->error(("Erreur envoi: " + message).toStdString());
        // This case is recognised by the wording of the message, so the phrase must stay the same
        // wherever the message is produced.
        if (message.contains("Configuration API manquante")) {
            const auto answer =
                dialog_seam::question(&window, translate_text("API Configuration"),
                                      translate_text(u8("⚙️ API is not configured. Would you like to configure it "
                                                        "now in Settings?")));
            if (answer == QMessageBox::Yes) open_api_settings(window);
        }
        return false;
    } catch (const std::exception& e) {
        show_system_error(window, QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace send_order
