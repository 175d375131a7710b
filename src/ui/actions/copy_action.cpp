#include "ui/actions/copy_action.h"

#include "core/calculator.h"
#include "core/translation_manager.h"
#include "logic/result_text.h"
#include "ui/dialog_seam.h"
#include "utils/logger_config.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QToolTip>

namespace copy_action {

namespace {

using core::translate_text;

const logger_config::ModuleLogger log("ui.actions.copy_action");

}  // namespace

void execute_copy_action(VYRNCalculator* calculator_instance)
{
    if (!calculator_instance) return;
    VYRNCalculator& window = *calculator_instance;
    try {
        const QVariantMap od = window.last_result_od.value_or(LensResult());
        const QVariantMap os = window.last_result_os.value_or(LensResult());
        if (od.isEmpty() && os.isEmpty()) {
            dialog_seam::warning(nullptr, "No Data",
                                 "No calculation results to copy.\nPlease calculate lens parameters first.");
            return;
        }
        if (!window.results_match_fields()) return;
        const QString name = window.name_input ? window.name_input->text().trimmed() : QStringLiteral("Patient");
        const QString text = result_text::copy_text(name, od, os);
        if (text.isEmpty() || text == name) {
            dialog_seam::warning(nullptr, "No Data",
                                 "No valid lens parameters to copy.\nMake sure P and S values are calculated.");
            return;
        }
        QGuiApplication::clipboard()->setText(text);
        log()->info(QString::fromUtf8("Résultats copiés dans le presse-papiers:\n").append(text).toStdString());
        QToolTip::showText(QCursor::pos(), translate_text(QString::fromUtf8("✅ Copied!")), &window, QRect(), 1500);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log()->error(("Erreur copie: " + error).toStdString());
        dialog_seam::critical(&window, translate_text("Copy Error"), translate_text("Error copying values") + ": " + error,
                              QMessageBox::Ok);
    }
}

}  // namespace copy_action
