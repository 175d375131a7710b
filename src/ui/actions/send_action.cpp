#include "ui/actions/send_action.h"

#include "logic/fitting_view.h"
#include "core/translation_manager.h"
#include "ui/actions/send_order.h"
#include "ui/actions/save_action.h"
#include "ui/dialog_seam.h"
#include "utils/logger_config.h"
#include "utils/record_store.h"

#include <QDateTime>
#include <QRegularExpression>

namespace send_action {

namespace {

using core::translate_text;

const logger_config::ModuleLogger log("ui.actions.send_action");

QString now_text() { return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm"); }

// The entry's comment said the order was waiting; once it went, it says so.
// Notes the practitioner wrote over it meanwhile stay as written.
void note_sent(qint64 entry_id)
{
    static const QRegularExpression pending(QStringLiteral("^Pending send \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"));
    try {
        record_store::RecordStore store;
        const auto entry = store.entry(entry_id);
        if (!entry || !pending.match(record_store::text(entry->comment)).hasMatch()) return;
        store.update_comment(entry_id, "Order sent " + now_text());
    } catch (const std::exception& e) {
        // The order went all the same: a stale comment is no reason to report a failure.
        log()->warn(("Commentaire non mis à jour pour la commande " + QString::number(entry_id) + ": " +
                     QString::fromUtf8(e.what()))
                        .toStdString());
    }
}

}  // namespace

void execute_send_action(FittingView& view)
{
    if (!view.results_match_fields()) return;
    QWidget* window = view.host_window();
    try {
        if (view.session().patient_name.trimmed().isEmpty()) view.set_wearer_name(save_action::fallback_wearer_name());
        const QString name = view.session().patient_name.trimmed();

        // The same results sent again after a failure go out on their first entry.
        const send_order::OrderIdentity values =
            send_order::order_identity(view.session(), view.topography("OD"), view.topography("OS"));
        std::optional<qint64> unsent = view.unsent_order().reusable(values);
        if (!unsent) {
            unsent = save_action::save_current_results(view, name, "Pending send " + now_text());
            save_action::write_order_pivot(view, *unsent, name);
            view.unsent_order().keep(*unsent, values);
        }
        const qint64 entry_id = *unsent;

        // The flow marks this entry "sent" on success and writes none of its own.
        if (!send_order::send_and_export(view, entry_id)) {
            log()->warn(("Envoi échoué pour la commande " + QString::number(entry_id) + " - statut reste 'saved'")
                            .toStdString());
            return;
        }
        note_sent(entry_id);
        view.clear_all_fields();
        view.refresh_result_page();
        dialog_seam::information(
            window, translate_text("Order Sent"),
            QString::fromUtf8("✅ ") +
                translate_text("Order successfully sent to the Cadrelle Order API and saved to history.") + "\n\n" +
                translate_text("All fields have been cleared for the next calculation."));
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log()->error(("Erreur envoi: " + error).toStdString());
        dialog_seam::critical(window, translate_text("Send Error"), translate_text("Error sending order") + ": " + error);
    }
}

}  // namespace send_action
