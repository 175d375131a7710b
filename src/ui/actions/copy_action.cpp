/*
 * Puts the lens parameters of both eyes on the clipboard as text, after checking that the session
 * has results and that they still match the view's fields. Success shows a short tooltip at the
 * cursor, missing data a warning, and a standard exception an error box, so none of these reach
 * the caller.
 */
#include "ui/actions/copy_action.h"

#include "logic/fitting_view.h"
#include "core/translation_manager.h"
#include "logic/result_text.h"
#include "ui/dialog_seam.h"
#include "utils/logger_config.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QToolTip>

namespace copy_action {

namespace {

using core::translate_text;

const logger_config::ModuleLogger log("ui.actions.copy_action");

}  // namespace

void execute_copy_action(FittingView& view)
{
    QWidget* window = view.host_window();
    try {
        const fitting::FittingSession& session = view.session();
        if (!session.has_results()) {
            dialog_seam::warning(nullptr, translate_text("No Data"),
                                 translate_text("No calculation results to copy.\nPlease calculate lens parameters first."));
            return;
        }
        // Nothing is copied and no message is shown from here when the results do not match the
        // fields.
        if (!view.results_match_fields()) return;
        const QString name = session.patient_name.trimmed();
        // An eye without a result is passed as a default LensResult, so one fitted eye is enough
        // to go on.
        const QString text = result_text::copy_text(name, session.od.result.value_or(calculation_engine::LensResult()),
                                                    session.os.result.value_or(calculation_engine::LensResult()));
        // Text equal to the name alone holds no lens value. The comparison works because the same
        // trimmed name was given to copy_text.
        if (text.isEmpty() || text == name) {
            dialog_seam::warning(nullptr, translate_text("No Data"),
                                 translate_text("No valid lens parameters to copy.\nMake sure P and S values are calculated."));
            return;
        }
        QGuiApplication::clipboard()->setText(text);
        log()->info(QString::fromUtf8("Résultats copiés dans le presse-papiers:\n").append(text).toStdString());
        QToolTip::showText(QCursor::pos(), translate_text(QString::fromUtf8("✅ Copied!")), window, QRect(), 1500);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log()->error(("Erreur copie: " + error).toStdString());
        dialog_seam::critical(window, translate_text("Copy Error"), translate_text("Error copying values") + ": " + error,
                              QMessageBox::Ok);
    }
}

}  // namespace copy_action
