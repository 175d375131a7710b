/*
 * Turns a session's lenses into a JSON order, stores it on disk, posts it and reports the outcome.
 * The flow runs against an abstract context; an adapter here supplies the main window, so another
 * source of lenses can use the same steps. Checks on name and eyes come first, then the history
 * entry, the wearer's id, the order file and the request. The entry changes to "sent" after
 * acceptance, and a remembered unsent entry lets a repeated send of equal values reuse it. A flag
 * shared by all calls keeps a second flow from starting while one waits.
 */
#include "ui/actions/send_order.h"

#include "core/translation_manager.h"
#include "logic/fitting_view.h"
#include "logic/result_text.h"
#include "tools/resultats_calculs.h"
#include "ui/busy_progress.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/background_task.h"
#include "utils/database.h"
#include "utils/helpers.h"
#include "utils/json_file.h"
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
#include <QScopeGuard>
#include <QTabWidget>
#include <QToolTip>

#include <stdexcept>

namespace send_order {

namespace {

using calculation_engine::LensResult;
using core::translate_text;
using json_file::Json;
using result_text::has_lens_values;

const logger_config::ModuleLogger log("logic.send_order");

using helpers::u8;

void tooltip(OrderContext& context, const QString& text, int ms)
{
    if (QWidget* widget = context.widget()) QToolTip::showText(QCursor::pos(), text, widget, QRect(), ms);
}

// Shared exit for checks that fail before an order file exists. It returns false so that the flow
// can tell the user, refresh the page and leave in one statement.
bool refuse(OrderContext& context, const char* text)
{
    tooltip(context, translate_text(u8(text)), 2500);
    context.refresh_result_page();
    return false;
}

// The informative block is rich text (a bold "Error"): everything that comes
// from outside (server replies, error texts, names) is escaped.
QString html(const QString& text) { return text.toHtmlEscaped().replace('\n', "<br>"); }

// White boxes with 13 px dark grey labels; the main text in bold above the
// informative lines.
const char* const kOrderBoxStyle = "QMessageBox { background-color: white; }"
                                   " QLabel { color: @text_plain; font-size: 13px; }"
                                   " QLabel#qt_msgbox_label { font-weight: bold; }";

void order_box(dialog_seam::MessageKind kind, QWidget* parent, const QString& title, const QString& main_text,
               const QStringList& lines)
{
    dialog_seam::MessageRequest request;
    request.kind = kind;
    request.parent = parent;
    request.title = title;
    request.text = main_text;
    // The lines are joined as rich text, so callers must pass outside text through html() first.
    // An empty string in the list gives a blank line.
    request.informative_text = lines.join("<br>");
    request.style_sheet = theme::style(kOrderBoxStyle);
    dialog_seam::show_message(request);
}

// The main window as the flow's context.
class WindowContext : public OrderContext {
public:
    explicit WindowContext(FittingView& view) : view_(view) {}
    QWidget* widget() override { return view_.host_window(); }
    fitting::FittingSession& session() override { return view_.session(); }
    void update_result_values() override { resultats_calculs::update_result_values(view_); }
    bool eye_filled(const QString& eye) const override
    {
        const calculation_engine::EyeInputs inputs = view_.eye_inputs(eye);
        // A field that is absent throws, which makes the flow refuse the whole order; a corneal
        // diameter that is present but blank just returns false and leaves this eye out. The
        // sphere and flat K are tested for presence, not for content.
        if (!inputs.corneal_diameter || !inputs.sphere || !inputs.k_flat) throw std::runtime_error("missing eye field");
        return !inputs.corneal_diameter->trimmed().isEmpty();
    }
    std::optional<qint64> save_results_to_db(const QString& status) override
    {
        const OrderIdentity values =
            order_identity(view_.session(), view_.topography(QStringLiteral("OD")), view_.topography(QStringLiteral("OS")));
        // Looking for an unsent entry before inserting is what keeps a retry with equal values
        // from adding a second history entry.
        if (const auto unsent = view_.unsent_order().reusable(values)) return unsent;
        const auto id = view_.save_results_to_db(status);
        // When the save gives no id, the previously kept entry stays in place; its values still
        // have to match before it is reused.
        if (id) view_.unsent_order().keep(*id, values);
        return id;
    }
    void refresh_result_page() override { view_.refresh_result_page(); }
    void open_api_settings() override { view_.open_api_settings(); }

private:
    FittingView& view_;
};

void show_success(QWidget* parent, const Json& payload, const QString& message)
{
    // Reads from the order that was posted, not from the server's reply. Texts are shown without
    // JSON quotes, other types in their JSON form (a number 12 as 12), and a missing key as N/A.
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
    order_box(dialog_seam::MessageKind::Information, parent, translate_text(u8("✅ Success")),
              translate_text("Order sent successfully!"), lines);
}

// Expects the order file to be written already, since the box tells the user where the order was
// kept. It shows the bare file name, without the folder.
void show_failure(QWidget* parent, const QString& message, const QString& order_file)
{
    const QStringList lines{html(translate_text("The order could not be sent to Cadrelle.")),
                            QString(),
                            "<b>" + html(translate_text("Error")) + "</b>: " + html(message),
                            QString(),
                            html(translate_text("Your order has been saved locally in:")),
                            html(QFileInfo(order_file).fileName()),
                            QString(),
                            html(translate_text("You can try again later or check your API configuration in Settings."))};
    order_box(dialog_seam::MessageKind::Critical, parent, translate_text(u8("❌ Order Failed")),
              translate_text("Failed to send order"), lines);
}

void show_system_error(OrderContext& context, const QString& error)
{
    const QStringList lines{html(translate_text("An unexpected error occurred:")), QString(),
                            "<b>" + html(translate_text("Error")) + "</b>: " + html(error), QString(),
                            html(translate_text("Please contact support if this persists."))};
    order_box(dialog_seam::MessageKind::Critical, context.widget(), translate_text(u8("❌ System Error")),
              translate_text("System error during order submission"), lines);
    tooltip(context, translate_text(u8("❌ System error")), 3000);
    log()->error(("Exception système: " + error).toStdString());
}

QString order_file_path(qint64 wearer_id)
{
    const QString folder = QDir(database::get_data_dir()).filePath("order");
    // mkpath also succeeds when the folder already exists, so the throw means it could not be
    // made. The flow's catch turns that into the system error box.
    if (!QDir().mkpath(folder)) throw std::runtime_error(("Cannot create folder " + folder).toStdString());
    // Order files are never replaced: a second send within the same second
    // gets a numbered name.
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
    return json_file::free_path(QDir(folder).filePath("order_" + QString::number(wearer_id) + "_" + stamp + ".json"));
}

}  // namespace

QString bare_zo(const QVariant& zo)
{
    // A number or an unset value gives an empty text instead of being converted. For a text such
    // as "Zo 5 mm", the prefix goes first, then the unit, and trimming the remaining "5 " leaves
    // "5".
    if (zo.type() != QVariant::String) return QString();
    QString text = zo.toString();
    return text.remove("Zo ").remove("mm").trimmed();
}

Json build_order_data(const QString& account_number, const QString& wearer_name, const QString& date,
                      const fitting::EyeFitting* od, const fitting::EyeFitting* os)
{
    Json order = Json::object();
    order["order_reference"] = (account_number + "_" + wearer_name + "_" + date).toStdString();
    order["account_number"] = account_number.toStdString();
    for (const auto& [code, eye] : {std::pair{"OD", od}, std::pair{"OS", os}}) {
        // The order of the tests matters: the pointer and the optional result must be checked
        // before the result is read. A skipped eye gets no key at all in the order.
        if (!eye || !eye->result || !has_lens_values(*eye->result)) continue;
        const LensResult& r = *eye->result;
        // The chosen lens type outranks the T value. With T at "1.5", an empty type sends T and
        // "VYR Night" drops it; with "VYR Night T" chosen, T is sent even when it is empty.
        const bool toric = eye->lens_type.isEmpty() ? !r.T.isEmpty() : eye->lens_type == QLatin1String("VYR Night T");
        Json values = Json::object();
        values["P"] = r.P.toStdString();
        values["M"] = r.M.toStdString();
        if (toric) values["T"] = r.T.toStdString();
        values["S"] = r.S.toStdString();
        values["Diameter"] = r.Diameter.toStdString();
        values["Zo"] = bare_zo(r.Zo).toStdString();
        order[code] = values;
    }
    return order;
}

OrderIdentity order_identity(const fitting::FittingSession& session, const fitting::EyeTopography& od,
                             const fitting::EyeTopography& os)
{
    auto stored = [](const fitting::EyeFitting& eye, const fitting::EyeTopography& topography) {
        // The flow may turn a missing lens into an empty one carrying a Zo choice. Mapping both to
        // a default entry keeps an identity taken before that step equal to one taken after it.
        const bool has_lens = eye.result && has_lens_values(*eye.result);
        return has_lens ? fitting::entry_eye(eye, topography) : record_store::EntryEye();
    };
    return {session.patient_name.trimmed(), stored(session.od, od), stored(session.os, os)};
}

std::optional<qint64> UnsentEntry::reusable(const OrderIdentity& values) const
{
    // The values are compared first, so the database is opened only for a matching candidate.
    if (!entry_id_ || !(values == values_)) return std::nullopt;
    try {
        if (record_store::RecordStore().status(*entry_id_) == QStringLiteral("saved")) return entry_id_;
    } catch (const std::exception& e) {
        // An unreadable status counts as not reusable, so the caller records a new entry rather
        // than failing the send.
        log()->warn(("Entrée non envoyée illisible: " + QString::fromUtf8(e.what())).toStdString());
    }
    return std::nullopt;
}

void UnsentEntry::keep(qint64 entry_id, const OrderIdentity& values)
{
    // One entry is remembered at a time. If values A fail, then values B fail, sending A again
    // records a new entry because B has replaced it.
    entry_id_ = entry_id;
    values_ = values;
}

bool send_and_export(FittingView& view, std::optional<qint64> entry_id)
{
    // The context can live on the stack because the call returns only when the flow is over, and
    // the worker thread is not given a reference to it.
    WindowContext context(view);
    return send_and_export(context, entry_id);
}

bool send_and_export(OrderContext& context, std::optional<qint64> entry_id)
{
    // The send waits in an event loop: a second Send meanwhile must not start
    // another order beside it.
    static bool sending = false;
    // A plain flag is enough because the flow works with widgets and so runs on the GUI thread;
    // the second call comes from the nested event loop, not from another thread.
    if (sending) {
        log()->warn("Envoi déjà en cours: nouvel envoi ignoré");
        dialog_seam::information(context.widget(), translate_text("Order Submission"),
                                 translate_text(u8("⏳ An order is already being sent. Please wait for its result "
                                                   "before sending another one.")));
        return false;
    }
    sending = true;
    // The guard is created after the busy check, so a refused second call cannot reset the flag of
    // the send still running. It resets the flag on every later way out, exceptions included.
    const auto done = qScopeGuard([] { sending = false; });

    // Must run before the entry is saved and the order built, since both read the lenses that this
    // step completes with the Zo choices.
    context.update_result_values();

    const QString name = context.session().patient_name.trimmed();
    if (name.isEmpty()) return refuse(context, "❌ Nom du porteur manquant");

    bool od_filled = false;
    bool os_filled = false;
    try {
        od_filled = context.eye_filled(QStringLiteral("OD"));
        // Both eyes are read in one try block, so an unreadable left eye refuses the order even
        // when the right one is complete.
        os_filled = context.eye_filled(QStringLiteral("OS"));
    } catch (const std::exception&) {
        return refuse(context, "❌ Paramètres incomplets pour le calcul des lentilles");
    }
    if (!od_filled && !os_filled) return refuse(context, "❌ Remplir au moins un œil complet");

    // The one history entry of this order: the caller's, or saved here.
    if (!entry_id) entry_id = context.save_results_to_db(QStringLiteral("saved"));

    std::optional<qint64> wearer_id;
    try {
        wearer_id = record_store::RecordStore().wearer_id(name);
    } catch (const std::exception& e) {
        log()->error(("Recherche du porteur impossible: " + QString::fromUtf8(e.what())).toStdString());
    }
    // A failed lookup and an unknown wearer both end here, because the id is needed for the order
    // file's name.
    if (!wearer_id) return refuse(context, "❌ Impossible de créer ou trouver le patient");

    QString account = secure_config::load_api_config().account_number.value_or(QString());
    if (account.isEmpty()) account = QStringLiteral("ZR-TEST");

    const QString today = QDate::currentDate().toString("yyyyMMdd");
    const fitting::FittingSession& session = context.session();
    // An eye that is not filled in is passed as null, which keeps any lens values still in its
    // session out of the order.
    const Json order_data =
        build_order_data(account, name, today, od_filled ? &session.od : nullptr, os_filled ? &session.os : nullptr);

    try {
        const QString file = order_file_path(*wearer_id);
        QString error;
        // The file is written before anything is posted, so a failed send still leaves a copy that
        // the failure box can name.
        if (!json_file::write_json(file, order_data, {}, &error)) throw std::runtime_error(error.toStdString());

        // The order is read back from disk and that copy is posted, so what the service receives
        // is what the file holds.
        const auto payload = json_file::read_json(file, &error);
        if (!payload) throw std::runtime_error(error.toStdString());

        secure_api_client::ApiResult result;
        {
            BusyProgress progress(context.widget(), translate_text("Order Submission"),
                                  translate_text(u8("🔄 Sending order to Cadrelle...")));
            progress.show();
            // Lets the progress dialog paint before the preparation below, which still runs on the
            // GUI thread.
            QCoreApplication::processEvents();
            // The request and its retry waits run off the GUI thread: the
            // window repaints and the busy bar moves until the answer is back.
            auto& client = secure_api_client::instance();
            const auto prepared = client.prepare_order(*payload);
            // The worker takes its own copy of the prepared order and does only the posting.
            result = background_task::run_and_wait<secure_api_client::ApiResult>(
                [&client, prepared] { return client.post_order(prepared, 3); });
            // The progress dialog is finished and its block left before a result box opens, so the
            // two do not overlap.
            progress.finish();
        }
        const QString message = result.text();

        if (result.success) {
            // A context that keeps no history still has no id at this point, and then there is
            // nothing to mark.
            if (entry_id) record_store::RecordStore().set_status(*entry_id, QStringLiteral("sent"));
            show_success(context.widget(), *payload, message);
            tooltip(context, translate_text(u8("✅ Order sent!")), 2000);
            return true;
        }

        // The user sees the extracted reason, while the log and the configuration test below keep
        // the full message. The tooltip cuts the reason to 50 characters before escaping it, so an
        // entity such as &amp; is not split.
        const QString shown = secure_api_client::reason_text(message);
        show_failure(context.widget(), shown, file);
        // Server text: escaped, and forced to rich text so it is never read as markup.
        tooltip(context, "<p>" + html(u8("❌ ") + shown.left(50)) + "</p>", 3000);
        log()->error(("Erreur envoi: " + message).toStdString());
        // The offer depends on this exact wording in the client's message; rewording it there
        // would silently stop the question from appearing.
        if (message.contains("Configuration API manquante") && context.widget()) {
            const auto answer =
                dialog_seam::question(context.widget(), translate_text("API Configuration"),
                                      translate_text(u8("⚙️ API is not configured. Would you like to configure it "
                                                        "now in Settings?")));
            // Opening the settings does not resume the order: the flow still returns false and the
            // user has to press Send again.
            if (answer == QMessageBox::Yes) context.open_api_settings();
        }
        return false;
    } catch (const std::exception& e) {
        // Reached by exceptions from the file, request and status steps alike; the box shows the
        // exception's own text.
        show_system_error(context, QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace send_order
