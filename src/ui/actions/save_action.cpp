/*
 * Stores the main window's current fitting in the history database and then empties the window.
 * The interactive path first checks that the results still match the fields, settles a wearer
 * name, inserts the entry, writes the order pivot for the new id, and then clears the window and
 * confirms. Inserting and pivot writing are functions of their own, so the send action can run
 * them without the clearing or the dialogs. An exception from either step skips the clearing and
 * ends in an error box.
 */
#include "ui/actions/save_action.h"

#include "logic/fitting_view.h"
#include "core/translation_manager.h"
#include "ui/dialog_seam.h"
#include "utils/database.h"
#include "utils/logger_config.h"

#include <QDateTime>

#include <stdexcept>

namespace save_action {

namespace {

using core::translate_text;

const logger_config::ModuleLogger log("ui.actions.save_action");

}  // namespace

QString fallback_wearer_name() { return "Patient_" + QString::number(QDateTime::currentSecsSinceEpoch()); }

qint64 save_current_results(FittingView& view, const QString& name, const QString& comment, const QString& status)
{
    // The name is taken from the argument, not from the session, so a caller that made up a name
    // must pass it here.
    const fitting::FittingSession& session = view.session();
    return database::save_history_entry(name, QString(), fitting::entry_eye(session.od, view.topography("OD")),
                                        fitting::entry_eye(session.os, view.topography("OS")), status, comment);
}

void write_order_pivot(FittingView& view, qint64 entry_id, const QString& name)
{
    // Zero and negative ids name no stored entry, so no pivot is attempted for them.
    if (entry_id <= 0) return;
    if (const auto path = view.write_order_pivot(entry_id, name))
        log()->info(("Pivot de commande: " + *path).toStdString());
}

void execute_save_action(FittingView& view)
{
    // Results are only ever saved for the fields they were computed from.
    if (!view.results_match_fields()) return;
    QWidget* window = view.host_window();
    try {
        QString name = view.session().patient_name.trimmed();
        if (name.isEmpty()) {
            name = fallback_wearer_name();
            // Writing the made-up name back to the window keeps the window, the history entry and
            // the pivot under one name.
            view.set_wearer_name(name);
        }
        const qint64 entry_id = save_current_results(
            view, name, "Manual save " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm"));
        log()->info(("Entree d'historique enregistree: " + QString::number(entry_id)).toStdString());
        write_order_pivot(view, entry_id, name);

        // Clearing waits until the writes are through: if one throws, the practitioner's input is
        // still in the fields for another try.
        view.clear_all_fields();
        view.refresh_result_page();

        dialog_seam::information(window, translate_text("Save Success"),
                                 QString::fromUtf8("✅ ") +
                                     translate_text("Results successfully saved to database and visible in history.") +
                                     "\n\n" + translate_text("All fields have been cleared for the next calculation."));
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log()->error(("Erreur sauvegarde: " + error).toStdString());
        dialog_seam::critical(window, translate_text("Save Error"), translate_text("Error saving results") + ": " + error);
    }
}

}  // namespace save_action
