/*
 * Draws fluorescein pictures for the calculated eyes and shows them as labels in the layout that
 * holds each eye's topography preview. generate_and_display_fluo_images opens a progress dialog,
 * lets a worker thread draw while a local event loop serves the GUI, then passes each picture to
 * display_fluo_under_topography. A second path, _try_display_fluo_from_pivot, draws from a pivot
 * file and uses label slots of its own. Both end in place_under_preview, which swaps the label
 * kept in the window's slot. Widgets and pixmaps belong to the GUI thread, so these functions must
 * be called there.
 */
#include "logic/fluo_display.h"

#include "core/calculator.h"
#include "core/translation_manager.h"
#include "services/topography/topography_controller.h"
#include "utils/fluo_from_pivot.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"
#include "utils/paths.h"
#include "utils/temporary_files.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <future>

namespace calcul_handler {
namespace {

const logger_config::ModuleLogger logger("logic.calcul_handler");

const char* const kProgressStyle =
    "QProgressDialog { background-color: #2b2b2b; color: #00ff00; border: 2px solid #00aa00; border-radius: 8px; }"
    " QProgressBar { border: 2px solid #00aa00; border-radius: 4px; background-color: #1a1a1a;"
    " text-align: center; color: #00ff00; }"
    " QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
    " stop:0 #003300, stop:0.5 #00aa00, stop:1 #00ff00); }"
    " QLabel { color: #00ff00; font-size: 13px; }";

QString fixed_text(const char* text) { return QString::fromUtf8(text); }

// Runs pending events so the bar repaints while the caller keeps the GUI thread busy. Those events
// can also close and delete the dialog, so a caller holding it in a QPointer has to test it again
// afterwards.
void set_progress(QProgressDialog& dialog, int value)
{
    dialog.setValue(value);
    QApplication::processEvents();
}

// Stays with QImage, which unlike QPixmap may be used on the worker thread.
QImage fit_picture(const QImage& image) { return fluo_generator_cadrelle::fit_picture(image, QSize(200, 200)); }

// The picture fitted into 200 x 200 with smooth scaling; null when the file
// does not load.
QPixmap fitted_picture(const QString& image_path)
{
    QImageReader reader(image_path);
    return QPixmap::fromImage(fit_picture(reader.read()));
}

// Puts a new picture label at the end of the layout holding the eye's
// preview, in place of the label in `slot`. Returns a reason when it cannot.
QString place_under_preview(VYRNCalculator& w, const QString& eye, const QPixmap& picture, QPointer<QLabel>& slot,
                            const QString& object_name, const QString& style, const QString& tooltip)
{
    // The eye code must match exactly: "od" finds no preview and ends in the first reason.
    QLabel* preview = eye == "OD" ? w.topo_image_od.data() : eye == "OS" ? w.topo_image_os.data() : nullptr;
    if (!preview) return " Widget topographie " + eye + " non trouvé";
    QWidget* parent = preview->parentWidget();
    if (!parent) return " Layout parent non trouvé pour " + eye;
    QLayout* layout = parent->layout();
    if (!layout) return " Layout non disponible pour " + eye;
    // The slot is a QPointer, so it is already null if the old label died with its parent. The old
    // label leaves the layout at once and is freed later, from the event loop.
    if (slot) {
        layout->removeWidget(slot);
        slot->deleteLater();
    }
    // The parent widget owns the label; the slot merely tracks it.
    auto* label = new QLabel(parent);
    label->setObjectName(object_name);
    label->setPixmap(picture);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    if (!tooltip.isEmpty()) label->setToolTip(tooltip);
    layout->addWidget(label);
    slot = label;
    return QString();
}

}  // namespace

// Maps the step onto 10 to 90, leaving both ends for setup and display: step 1.0 of total 2 gives
// 10 + 0.5 * 80 = 50. The cast drops fractions, and max keeps a total of 0 from being a divisor.
void update_progress(QProgressDialog& dialog, double step, int total, const QString& message, bool has_od,
                     bool has_os)
{
    const int value = 10 + static_cast<int>(step / std::max(total, 1) * 80);
    const QString eyes = has_od && has_os ? "OD + OS" : has_od ? "OD" : "OS";
    dialog.setLabelText(fixed_text("Generating fluorescein images...\n") + eyes + " - " + message +
                        fixed_text("\n生成荧光素图像... ") + eyes + " - " + message);
    set_progress(dialog, value);
}

// Returns only when the drawing is finished, yet events keep running meanwhile. What the drawing
// throws comes out of here, on the calling thread. `fitted` may be null; otherwise it must outlive
// the call, since the fit callback writes through it.
fluo_generator_cadrelle::FluoPaths generate_fluo_from_calculation_results_with_progress(
    const std::optional<QVariantMap>& results_od, const std::optional<QVariantMap>& results_os,
    VYRNCalculator& window, const QString& output_dir, const FluoProgress& progress, FittedPictures* fitted)
{
    const int total = (results_od ? 1 : 0) + (results_os ? 1 : 0);
    // Each eye counts as one unit, 0.3 for geometry and 0.7 for rendering. The messages go out
    // before the worker starts, so with two eyes the last one carries step 1.3 of 2.
    double step = 0;
    auto announce = [&](const QString& message) {
        if (progress) progress(step, total, message);
    };
    if (results_od) {
        announce("Calculating OD geometry...");
        step += 0.3;
        announce("Rendering OD image...");
        step += 0.7;
    }
    if (results_os) {
        announce("Calculating OS geometry...");
        step += 0.3;
        announce("Rendering OS image...");
    }

    // The window is read here, on the GUI thread; the worker gets copies of the values and never
    // the window.
    const std::optional<calculation_engine::EyeInputs> inputs_od = window.read_eye_inputs(VYRNCalculator::kRightEye);
    const std::optional<calculation_engine::EyeInputs> inputs_os = window.read_eye_inputs(VYRNCalculator::kLeftEye);
    // The drawing runs on a worker; the GUI thread keeps painting (the
    // window-modal dialog keeps input away from the window meanwhile).
    auto fit = [fitted](bool right_eye, const QImage& picture) {
        if (!fitted) return;
        (right_eye ? fitted->od : fitted->os) = fit_picture(picture);
    };
    // A local event loop runs until the worker says it is done (at once,
    // not at the next poll).
    QEventLoop loop;
    // Results, inputs and path are captured by value. Only the loop is shared by reference, and it
    // outlives the worker because work.get() waits for the worker to end.
    auto work = std::async(std::launch::async, [=, &loop] {
        struct Done {
            QEventLoop& loop;
            // Posting from a destructor ends the loop even when the drawing throws. The queued
            // call runs in the loop's own thread, and if the worker finishes before exec() starts,
            // the request waits in the event queue instead of being lost.
            ~Done() { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); }
        } done{loop};
        return fluo_generator_cadrelle::generate_fluo_from_calculation_results(results_od, results_os, inputs_od,
                                                                             inputs_os, output_dir, fit);
    });
    loop.exec();
    return work.get();
}

// An eye takes part when its result exists and is not empty. Standard exceptions end here: they
// are logged and the dialog is closed.
void generate_and_display_fluo_images(VYRNCalculator& w)
{
    const bool has_od = w.last_result_od && !w.last_result_od->isEmpty();
    const bool has_os = w.last_result_os && !w.last_result_os->isEmpty();
    if (!has_od && !has_os) {
        logger()->warn(" Aucun résultat de calcul disponible");
        return;
    }

    // WA_DeleteOnClose can free the dialog while events are processed; the QPointer then turns
    // null, which the tests of `dialog` below rely on.
    QPointer<QProgressDialog> dialog;
    try {
        dialog = new QProgressDialog(fixed_text("Generating fluorescein images...\n生成荧光素图像..."), QString(), 0,
                                     100, &w);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setCancelButton(nullptr);
        dialog->setWindowTitle(core::translate_text("Fluorescein Generation"));
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setMinimumDuration(0);
        dialog->setAutoClose(true);
        dialog->setAutoReset(true);
        dialog->setStyleSheet(kProgressStyle);
        dialog->setValue(0);
        dialog->show();
        QApplication::processEvents();

        const QString output_dir = QDir(paths::USER_DATA_DIR()).filePath("outputs/fluorescein");
        if (!QDir().mkpath(output_dir))
            throw std::runtime_error(("Impossible de créer le dossier " + output_dir).toStdString());

        if (has_od && has_os)
            dialog->setLabelText(fixed_text(
                "Generating fluorescein images...\nOD + OS (0/2)\n生成荧光素图像... OD + OS (0/2)"));
        else if (has_od)
            dialog->setLabelText(fixed_text("Generating fluorescein image...\nOD only (0/1)\n生成荧光素图像... 仅 OD (0/1)"));
        else
            dialog->setLabelText(fixed_text("Generating fluorescein image...\nOS only (0/1)\n生成荧光素图像... 仅 OS (0/1)"));
        set_progress(*dialog, 10);

        // Filled during generation and read after it has returned, so no lock is needed.
        FittedPictures fitted;
        const auto paths = generate_fluo_from_calculation_results_with_progress(
            has_od ? w.last_result_od : std::nullopt, has_os ? w.last_result_os : std::nullopt, w, output_dir,
            [&](double step, int total, const QString& message) {
                if (dialog) update_progress(*dialog, step, total, message, has_od, has_os);
            },
            &fitted);

        // Each eye is handled by itself, so one without a path does not keep the other from being
        // shown.
        if (has_od && paths.first) {
            if (dialog) dialog->setLabelText(fixed_text("Displaying OD image...\n显示 OD 图像..."));
            if (dialog) set_progress(*dialog, 90);
            display_fluo_under_topography(w, *paths.first, "OD", fitted.od);
        }
        if (has_os && paths.second) {
            if (dialog) dialog->setLabelText(fixed_text("Displaying OS image...\n显示 OS 图像..."));
            if (dialog) set_progress(*dialog, 95);
            display_fluo_under_topography(w, *paths.second, "OS", fitted.os);
        }
        if (dialog) set_progress(*dialog, 100);
        // Reaching 100 merely hides the dialog; close() is what triggers WA_DeleteOnClose. A
        // dialog already gone is skipped through the QPointer, and with the window as context the
        // timer does not fire once the window is destroyed.
        QTimer::singleShot(300, &w, [dialog] {
            if (dialog) dialog->close();
        });
    } catch (const std::exception& e) {
        logger()->error((" Erreur génération fluo: " + QString::fromUtf8(e.what())).toStdString());
        if (dialog) dialog->close();
    }
}

void display_fluo_under_topography(VYRNCalculator& w, const QString& image_path, const QString& eye,
                                   const QImage& fitted)
{
    auto log = logger();
    try {
        // Tested before any loading, so an eye with no place for the picture costs no file read.
        QLabel* preview = eye == "OD" ? w.topo_image_od.data() : eye == "OS" ? w.topo_image_os.data() : nullptr;
        if (!preview) {
            log->warn((" Widget topographie " + eye + " non trouvé").toStdString());
            return;
        }
        if (!preview->parentWidget()) {
            log->warn((" Layout parent non trouvé pour " + eye).toStdString());
            return;
        }
        if (!preview->parentWidget()->layout()) {
            log->warn((" Layout non disponible pour " + eye).toStdString());
            return;
        }
        // A null `fitted` means no reduced picture was handed over; the file is then read and
        // scaled here.
        const QPixmap picture = fitted.isNull() ? fitted_picture(image_path) : QPixmap::fromImage(fitted);
        if (picture.isNull()) {
            log->warn((" Impossible de charger l'image " + image_path).toStdString());
            return;
        }
        QPointer<QLabel>& slot = eye == "OD" ? w.fluo_label_od : w.fluo_label_os;
        const QString problem = place_under_preview(
            w, eye, picture, slot, "fluo_label_" + eye.toLower(),
            "border: 2px solid #00aa00; border-radius: 8px; background-color: #1a1a1a; padding: 5px;"
            " margin-top: 10px;",
            QString());
        if (!problem.isEmpty()) log->warn(problem.toStdString());
        // Comes after the placement because the slot must already hold the new label, to which the
        // file's removal is tied.
        temporary_files::remove_with(slot, image_path);
    } catch (const std::exception& e) {
        log->error((" Erreur affichage fluo " + eye + ": " + QString::fromUtf8(e.what())).toStdString());
    }
}

// Uses separate slots, so this label and the one from the calculation can stand under the same
// preview, and replacing one leaves the other alone.
void display_fluo_from_pivot_under_topography(VYRNCalculator& w, const QString& image_path, const QString& eye)
{
    try {
        const QPixmap picture = fitted_picture(image_path);
        QPointer<QLabel>& slot = eye == "OD" ? w.fluo_pivot_label_od : w.fluo_pivot_label_os;
        if (!picture.isNull())
            place_under_preview(w, eye, picture, slot, "fluo_pivot_label_" + eye.toLower(),
                                "border: 2px solid #0088ff; border-radius: 8px; background-color: #0a0a1a; padding: 5px;"
                                " margin-top: 6px;",
                                QString::fromUtf8("Fluo théorique depuis topographie réelle (BETA)"));
        // The picture's temporary file lives as long as its label.
        if (slot && !picture.isNull()) temporary_files::remove_with(slot, image_path);
        else if (temporary_files::is_temporary(image_path)) QFile::remove(image_path);
    } catch (const std::exception& e) {
        logger()->warn(("Affichage fluo-pivot " + eye + " échoué : " + QString::fromUtf8(e.what())).toStdString());
    }
}

// An optional extra whose failures go to the log alone. Missing preconditions are routine and
// logged at debug level; unreadable parameters and failed drawing are warnings.
void _try_display_fluo_from_pivot(VYRNCalculator& w, const QString& eye, const QVariantMap& eye_results)
{
    auto log = logger();
    if (!w.topography_controller) {
        log->debug("Fluo pivot " + eye.toStdString() + " : pas de contrôleur topographie");
        return;
    }
    const QString pivot_path = w.topography_controller->pivot_paths.value(eye);
    if (pivot_path.isEmpty() || !QFileInfo(pivot_path).isFile() || eye_results.isEmpty()) {
        log->debug("Fluo pivot " + eye.toStdString() + " : pas de pivot ou pas de résultat");
        return;
    }

    double s_d = 0, zo_mm = 0, diameter_mm = 0;
    std::optional<double> t_d;
    // Turns unreadable text into an exception that names the key, so a single catch rejects the
    // whole set before anything is drawn.
    auto number = [](const QString& text, const char* key) {
        const auto value = number_format::parse_decimal(text);
        if (!value) throw std::invalid_argument(QString("%1: '%2'").arg(key, text).toStdString());
        return *value;
    };
    try {
        // An absent S, Zo or Diameter becomes 43.0, 5.0 or 11.0, and so does a blank Zo or
        // Diameter; an S that is present is parsed as it is. "5mm" loses its unit and gives 5.0.
        s_d = eye_results.contains("S") ? number(eye_results.value("S").toString(), "S") : 43.0;
        const QString zo = eye_results.value("Zo", "5mm").toString().remove("mm").trimmed();
        zo_mm = zo.isEmpty() ? 5.0 : number(zo, "Zo");
        const QString diameter = eye_results.value("Diameter", "11.0").toString().trimmed();
        diameter_mm = diameter.isEmpty() ? 11.0 : number(diameter, "Diameter");
        const QString t = eye_results.value("T").toString();
        // "0.75" is passed on as 0.75; an absent or blank T, or the exact text "0.00", leaves t_d
        // without a value.
        if (eye_results.contains("T") && !t.isEmpty() && t != "0.00") t_d = number(t, "T");
    } catch (const std::exception& e) {
        log->warn(("Fluo pivot " + eye + QString::fromUtf8(" : paramètres invalides — ") + e.what()).toStdString());
        return;
    }

    try {
        QString error;
        // Reserves a new temporary file for the drawing to write to; the display call then takes
        // over its removal.
        const auto reserved = temporary_files::write_new({}, QString(), "_fluo_pivot_" + eye + ".png", &error);
        if (!reserved) throw std::runtime_error(("fichier temporaire: " + error).toStdString());
        const QString output = *reserved;
        fluo_from_pivot::generate_fluo_from_pivot(pivot_path, s_d, zo_mm, diameter_mm, t_d, output, 400, 6.0,
                                                  fluo_from_pivot::TLT_CENTRE_UM_DEFAULT, 1.5,
                                                  "Fluo from pivot (" + eye + ")");
        display_fluo_from_pivot_under_topography(w, output, eye);
    } catch (const std::exception& e) {
        log->warn(("Fluo pivot " + eye + QString::fromUtf8(" échoué (non bloquant) : ") + e.what()).toStdString());
    }
}

}  // namespace calcul_handler
