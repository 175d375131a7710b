/*
 * Runs the drawing of fluorescein pictures behind a progress dialog and hands the results to the
 * view for display. The main path checks which eyes have a result, reads their inputs, draws on a
 * worker while steps are announced, then shows the pictures from memory because their files are
 * only queued. A second path draws one eye's picture from its pivot file into a temporary file and
 * passes that file on with the picture. Both paths log exceptions instead of letting them reach
 * the caller. The dialog is held by a QPointer, since handling events may close and delete it.
 */
#include "ui/main_window/fluo_display.h"

#include "core/translation_manager.h"
#include "ui/theme.h"
#include "utils/background_task.h"
#include "utils/fluo_from_pivot.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"
#include "utils/paths.h"
#include "utils/temporary_files.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

namespace calcul_handler {
namespace {

const logger_config::ModuleLogger logger("logic.calcul_handler");

// The @ names are theme placeholders, not valid style sheet colours, so this text has to pass
// through theme::style before a widget receives it.
const char* const kProgressStyle =
    "QProgressDialog { background-color: @fluo_progress_fill; color: @fluo_text; border: 2px solid @fluo_border;"
    " border-radius: 8px; }"
    " QProgressBar { border: 2px solid @fluo_border; border-radius: 4px; background-color: @fluo_fill;"
    " text-align: center; color: @fluo_text; }"
    " QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
    " stop:0 @fluo_deep, stop:0.5 @fluo_border, stop:1 @fluo_text); }"
    " QLabel { color: @fluo_text; font-size: 13px; }";

using helpers::u8;

// Handling events here lets the new value and label be painted although the GUI thread has not
// returned to its event loop. Those events may also close the dialog, so callers test their
// QPointer again before the next use.
void set_progress(QProgressDialog& dialog, int value)
{
    dialog.setValue(value);
    QApplication::processEvents();
}

// Works on QImage rather than QPixmap because the drawing threads call it too, and pixmaps belong
// to the GUI thread.
QImage fit_picture(const QImage& image) { return fluo_generator_cadrelle::fit_picture(image, QSize(200, 200)); }

// The picture fitted into 200 x 200 with smooth scaling; null when the file
// does not load.
QPixmap fitted_picture(const QString& image_path)
{
    QImageReader reader(image_path);
    return QPixmap::fromImage(fit_picture(reader.read()));
}

}  // namespace

void update_progress(QProgressDialog& dialog, double step, int total, const QString& message, bool has_od,
                     bool has_os)
{
    // Drawing takes the range from 10 to 90, leaving the end of the bar to the display steps. With
    // two eyes, step 1 gives 10 + 1 / 2 * 80 = 50. The lower bound of 1 on total prevents a
    // division by zero.
    const int value = 10 + static_cast<int>(step / std::max(total, 1) * 80);
    const QString eyes = has_od && has_os ? "OD + OS" : has_od ? "OD" : "OS";
    dialog.setLabelText(u8("Generating fluorescein images...\n") + eyes + " - " + message +
                        u8("\n生成荧光素图像... ") + eyes + " - " + message);
    set_progress(dialog, value);
}

fluo_generator_cadrelle::FluoPaths generate_fluo_from_calculation_results_with_progress(
    const std::optional<calculation_engine::LensResult>& lens_od,
    const std::optional<calculation_engine::LensResult>& lens_os, const FittingView& view, const QString& output_dir,
    const FluoProgress& progress, FittedPictures* fitted)
{
    // The generator reads its records as maps: the pictures are its files.
    const std::optional<QVariantMap> results_od =
        lens_od ? std::optional<QVariantMap>(lens_od->to_map()) : std::nullopt;
    const std::optional<QVariantMap> results_os =
        lens_os ? std::optional<QVariantMap>(lens_os->to_map()) : std::nullopt;
    // The eye inputs are read from the view here, before the worker starts, so the worker gets
    // plain values and does not touch the view.
    const std::optional<calculation_engine::EyeInputs> inputs_od = view.eye_inputs(QStringLiteral("OD"));
    const std::optional<calculation_engine::EyeInputs> inputs_os = view.eye_inputs(QStringLiteral("OS"));
    // Called with each finished picture. The two eyes write to different members, so their results
    // do not collide. The struct behind fitted must stay alive until the run has ended.
    auto fit = [fitted](bool right_eye, const QImage& picture) {
        if (!fitted) return;
        (right_eye ? fitted->od : fitted->os) = fit_picture(picture);
    };
    // The steps are announced while the drawing already runs on a worker;
    // the GUI thread keeps painting (the window-modal dialog keeps input
    // away from the window meanwhile). The files are packed and written
    // after the pictures are shown.
    const int total = (results_od ? 1 : 0) + (results_os ? 1 : 0);
    // Each eye counts as one step, split into 0.3 for geometry and 0.7 for rendering. Two eyes
    // therefore announce 0, 0.3, 1 and 1.3, and a single eye 0 and 0.3. These are announcements
    // only and do not measure the worker's real progress.
    auto announce_steps = [&] {
        if (!progress) return;
        double step = 0;
        if (results_od) {
            progress(step, total, "Calculating OD geometry...");
            step += 0.3;
            progress(step, total, "Rendering OD image...");
            step += 0.7;
        }
        if (results_os) {
            progress(step, total, "Calculating OS geometry...");
            step += 0.3;
            progress(step, total, "Rendering OS image...");
        }
    };
    return background_task::run_and_wait<fluo_generator_cadrelle::FluoPaths>(
        [=] {
            return fluo_generator_cadrelle::generate_fluo_from_calculation_results(
                results_od, results_os, inputs_od, inputs_os, output_dir, fit,
                fluo_generator_cadrelle::PictureFiles::Queued);
        },
        announce_steps);
}

void generate_and_display_fluo_images(FittingView& w)
{
    const fitting::FittingSession& session = w.session();
    const bool has_od = session.od.has_result();
    const bool has_os = session.os.has_result();
    if (!has_od && !has_os) {
        logger()->warn(" Aucun résultat de calcul disponible");
        return;
    }

    // Declared outside the try so that the catch block can still close the dialog. It turns null
    // once the dialog is deleted.
    QPointer<QProgressDialog> dialog;
    try {
        dialog = new QProgressDialog(u8("Generating fluorescein images...\n生成荧光素图像..."), QString(), 0,
                                     100, w.host_window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // There is no way to stop the drawing from here, so the dialog offers no cancel button.
        dialog->setCancelButton(nullptr);
        dialog->setWindowTitle(core::translate_text("Fluorescein Generation"));
        dialog->setWindowModality(Qt::WindowModal);
        // Without this, QProgressDialog waits for its default delay before it appears.
        dialog->setMinimumDuration(0);
        // With auto close and auto reset, reaching 100 hides the dialog but does not delete it.
        // Deletion comes from the later close call through WA_DeleteOnClose.
        dialog->setAutoClose(true);
        dialog->setAutoReset(true);
        dialog->setStyleSheet(theme::style(kProgressStyle));
        dialog->setValue(0);
        dialog->show();
        QApplication::processEvents();

        const QString output_dir = QDir(paths::USER_DATA_DIR()).filePath("outputs/fluorescein");
        if (!QDir().mkpath(output_dir))
            throw std::runtime_error(("Impossible de créer le dossier " + output_dir).toStdString());

        if (has_od && has_os)
            dialog->setLabelText(u8(
                "Generating fluorescein images...\nOD + OS (0/2)\n生成荧光素图像... OD + OS (0/2)"));
        else if (has_od)
            dialog->setLabelText(u8("Generating fluorescein image...\nOD only (0/1)\n生成荧光素图像... 仅 OD (0/1)"));
        else
            dialog->setLabelText(u8("Generating fluorescein image...\nOS only (0/1)\n生成荧光素图像... 仅 OS (0/1)"));
        // 10 is also the base value of update_progress, so the bar does not jump back when the
        // first step is announced.
        set_progress(*dialog, 10);

        FittedPictures fitted;
        const auto paths = generate_fluo_from_calculation_results_with_progress(
            has_od ? session.od.result : std::nullopt, has_os ? session.os.result : std::nullopt, w, output_dir,
            [&](double step, int total, const QString& message) {
                // The dialog may have gone while events were handled. The step is then dropped and
                // the drawing carries on.
                if (dialog) update_progress(*dialog, step, total, message, has_od, has_os);
            },
            &fitted);

        if (has_od && paths.first) {
            if (dialog) dialog->setLabelText(u8("Displaying OD image...\n显示 OD 图像..."));
            if (dialog) set_progress(*dialog, 90);
            // The fitted picture is passed along because the file at this path may not be written
            // yet.
            display_fluo_under_topography(w, *paths.first, "OD", fitted.od);
        }
        if (has_os && paths.second) {
            if (dialog) dialog->setLabelText(u8("Displaying OS image...\n显示 OS 图像..."));
            if (dialog) set_progress(*dialog, 95);
            display_fluo_under_topography(w, *paths.second, "OS", fitted.os);
        }
        if (dialog) set_progress(*dialog, 100);
        if (dialog)
            QTimer::singleShot(300, dialog.data(), [dialog] {
                if (dialog) dialog->close();
            });
    } catch (const std::exception& e) {
        logger()->error((" Erreur génération fluo: " + QString::fromUtf8(e.what())).toStdString());
        if (dialog) dialog->close();
    }
}

// Handles its own errors, so a failure with the right eye does not keep the left eye's picture
// from being shown.
void display_fluo_under_topography(FittingView& w, const QString& image_path, const QString& eye,
                                   const QImage& fitted)
{
    auto log = logger();
    try {
        // The file is read only when no fitted picture was supplied.
        const QPixmap picture = fitted.isNull() ? fitted_picture(image_path) : QPixmap::fromImage(fitted);
        if (picture.isNull()) {
            log->warn((" Impossible de charger l'image " + image_path).toStdString());
            return;
        }
        // The view answers with a problem text, and an empty text means the picture was accepted.
        const QString problem = w.show_fluorescein(eye, picture, FluoPicture::Calculated, image_path);
        if (!problem.isEmpty()) log->warn(problem.toStdString());
    } catch (const std::exception& e) {
        log->error((" Erreur affichage fluo " + eye + ": " + QString::fromUtf8(e.what())).toStdString());
    }
}

// Takes over the temporary file. If the picture does not load or the view refuses it, the file is
// discarded here; otherwise it stays with the label that shows it.
void display_fluo_from_pivot_under_topography(FittingView& w, const QString& image_path, const QString& eye)
{
    try {
        const QPixmap picture = fitted_picture(image_path);
        // The picture's temporary file lives as long as its label.
        if (picture.isNull() || !w.show_fluorescein(eye, picture, FluoPicture::FromPivot, image_path).isEmpty())
            temporary_files::discard(image_path);
    } catch (const std::exception& e) {
        logger()->warn(("Affichage fluo-pivot " + eye + " échoué : " + QString::fromUtf8(e.what())).toStdString());
    }
}

void _try_display_fluo_from_pivot(FittingView& w, const QString& eye, const calculation_engine::LensResult& eye_results)
{
    auto log = logger();
    const QString pivot_path = w.topography(eye).pivot_path;
    // A missing path, a path that is not a file, or an empty result ends the attempt with only a
    // debug entry, because having no pivot is an ordinary case.
    if (pivot_path.isEmpty() || !QFileInfo(pivot_path).isFile() || eye_results.empty()) {
        log->debug("Fluo pivot " + eye.toStdString() + " : pas de pivot ou pas de résultat");
        return;
    }

    double s_d = 0, zo_mm = 0, diameter_mm = 0;
    // Stays unset when T is empty or exactly "0.00", so the generator can tell a missing value
    // from a given one.
    std::optional<double> t_d;
    auto number = [](const QString& text, const char* key) {
        const auto value = number_format::parse_decimal(text);
        // The message names the key and the text, for example "Zo: 'abc'", so the log shows which
        // parameter was refused.
        if (!value) throw std::invalid_argument(QString("%1: '%2'").arg(key, text).toStdString());
        return *value;
    };
    try {
        // Only an empty text takes the default of 43.0. A text that is present but unreadable
        // throws and ends the attempt, and Zo and Diameter follow the same rule.
        s_d = eye_results.S.isEmpty() ? 43.0 : number(eye_results.S, "S");
        // Works on a copy because remove changes the string in place. "5.2 mm" becomes "5.2" after
        // trimming.
        const QString zo = QString(eye_results.Zo).remove("mm").trimmed();
        zo_mm = zo.isEmpty() ? 5.0 : number(zo, "Zo");
        const QString diameter = eye_results.Diameter.trimmed();
        diameter_mm = diameter.isEmpty() ? 11.0 : number(diameter, "Diameter");
        const QString& t = eye_results.T;
        if (!t.isEmpty() && t != "0.00") t_d = number(t, "T");
    } catch (const std::exception& e) {
        log->warn(("Fluo pivot " + eye + QString::fromUtf8(" : paramètres invalides — ") + e.what()).toStdString());
        return;
    }

    try {
        QString error;
        // An empty file is created first, which gives the generator a path of its own to draw
        // into. On failure the reason comes back through error.
        const auto reserved = temporary_files::write_new({}, QString(), "_fluo_pivot_" + eye + ".png", &error);
        if (!reserved) throw std::runtime_error(("fichier temporaire: " + error).toStdString());
        const QString output = *reserved;
        fluo_from_pivot::generate_fluo_from_pivot(pivot_path, s_d, zo_mm, diameter_mm, t_d, output, 400, 6.0,
                                                  fluo_from_pivot::TLT_CENTRE_UM_DEFAULT, 1.5,
                                                  "Fluo from pivot (" + eye + ")");
        // From here on the display function decides whether the temporary file is kept or
        // discarded.
        display_fluo_from_pivot_under_topography(w, output, eye);
    } catch (const std::exception& e) {
        log->warn(("Fluo pivot " + eye + QString::fromUtf8(" échoué (non bloquant) : ") + e.what()).toStdString());
    }
}

}  // namespace calcul_handler
