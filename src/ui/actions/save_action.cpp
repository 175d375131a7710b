#include "ui/actions/save_action.h"

#include "core/calculator.h"
#include "core/translation_manager.h"
#include "services/topography/topography_controller.h"
#include "ui/dialog_seam.h"
#include "utils/database.h"
#include "utils/logger_config.h"

#include <QDateTime>
#include <QLineEdit>

#include <stdexcept>

namespace save_action {

namespace {

using core::translate_text;

const logger_config::ModuleLogger log("ui.actions.save_action");

}  // namespace

QString fallback_wearer_name() { return "Patient_" + QString::number(QDateTime::currentSecsSinceEpoch()); }

qint64 save_current_results(VYRNCalculator& window, const QString& name, const QString& comment)
{
    const auto [od, os] = window.history_records();
    return database::save_results(name, QString(), od, os, QString(), QString(), QStringLiteral("saved"), comment);
}

void write_order_pivot(VYRNCalculator& window, qint64 entry_id, const QString& name)
{
    if (entry_id <= 0 || !window.topography_controller) return;
    if (const auto path = window.topography_controller->generate_pivot_for_order(entry_id, name))
        log()->info(("Pivot de commande: " + *path).toStdString());
}

void execute_save_action(VYRNCalculator* calculator_instance)
{
    if (!calculator_instance) return;
    VYRNCalculator& window = *calculator_instance;
    // Results are only ever saved for the fields they were computed from.
    if (!window.results_match_fields()) return;
    try {
        QString name = window.name_input ? window.name_input->text().trimmed() : QString();
        if (name.isEmpty()) {
            name = fallback_wearer_name();
            if (window.name_input) window.name_input->setText(name);
        }
        const qint64 entry_id = save_current_results(
            window, name, "Manual save " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm"));
        log()->info(("Entree d'historique enregistree: " + QString::number(entry_id)).toStdString());
        write_order_pivot(window, entry_id, name);

        window.clear_all_fields();
        window.refresh_result_page();

        dialog_seam::information(&window, translate_text("Save Success"),
                                 QString::fromUtf8("✅ ") +
                                     translate_text("Results successfully saved to database and visible in history.") +
                                     "\n\n" + translate_text("All fields have been cleared for the next calculation."));
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log()->error(("Erreur sauvegarde: " + error).toStdString());
        dialog_seam::critical(&window, translate_text("Save Error"), translate_text("Error saving results") + ": " + error);
    }
}

}  // namespace save_action
