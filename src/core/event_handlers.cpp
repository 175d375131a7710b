/*
 * Turns the main window's Qt events into file imports, button placement, clean-up and function-key
 * actions. A dropped file is routed by its suffix to one of three importers; each parses it,
 * updates the pivot memory of the eyes concerned, passes the values to file_handlers to fill the
 * fields, and ends with a success box. The functions keep no state of their own: what outlasts an
 * event lives in the window passed in. The drop and key handlers catch std::exception at the outer
 * edge, so a failing import or action is logged instead of escaping into Qt's event loop.
 */
#include "core/event_handlers.h"

#include "core/calculator.h"
#include "core/file_handlers.h"
#include "core/translation_manager.h"
#include "services/topography/simple_topography_importer.h"
#include "services/topography/topography_controller.h"
#include "topographes/tms4.h"
#include "topographes/topographie.h"
#include "ui/dialog_seam.h"
#include "ui/settings_dialog.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/progress_lines.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QResizeEvent>
#include <QUrl>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace event_handlers {
namespace {

using core::translate_text;
using json_file::Json;

const logger_config::ModuleLogger logger("core.event_handlers");

using progress_lines::say;

QString eye_title_for(const QString& code)
{
    // Only the exact code "OD" gives the right eye; any other string, an empty one included, gives
    // the left.
    return code == QLatin1String("OD") ? VYRNCalculator::kRightEye : VYRNCalculator::kLeftEye;
}

// Camel record of a TMS-4 or TMS/MXF import -> the eye's field names; other
// keys and null values are left out.
Json converted_record(const Json& record)
{
    // Left is the key in the import record, right the field suffix handed to fill_eye_fields,
    // which skips names the window lacks, so spaces and symbols must match exactly. Keys without a
    // row, such as "AxisSteep" and "Nom" from import_tms_or_mxf, stop here.
    static const std::pair<const char*, const char*> table[] = {
        {"KFlat", "KFlat"},       {"KSteep", "K steep"},     {"AxisFlat", "Axis flat"},
        {"ExcFlat", "Exc Flat"}, {"ExcSteep", "Exc steep"}, {"Diam", "Corneal ø 30°"}};
    Json out = Json::object();
    if (!record.is_object()) return out;
    for (const auto& [key, field] : table) {
        const auto it = record.find(key);
        // Leaving nulls out means an absent measurement is not offered to the filler at all:
        // {"KFlat": 7.8, "KSteep": null} becomes {"KFlat": 7.8}.
        if (it != record.end() && !it->is_null()) out[field] = *it;
    }
    return out;
}

// Nothing imported here leaves a pivot file, so the eye's pivot memory is
// reset: a later save must not store an earlier import's pivot.
void reset_pivot(VYRNCalculator& window, const QString& eye)
{
    if (window.topography_controller) window.topography_controller->set_import(eye, QString(), QString());
}

void show_success(VYRNCalculator& window, const QString& text)
{
    dialog_seam::information(&window, translate_text("Import Successful"), text);
}

void import_xref(const QString& path, VYRNCalculator& window)
{
    const tms4::XrefParseResult result = tms4::parse_xref(path);
    for (const char* code : {"OD", "OS"}) {
        const auto it = result.infos.find(code);
        // An eye the file does not describe is passed over, so its fields and pivot memory stay as
        // they were.
        if (it == result.infos.end()) continue;
        reset_pivot(window, code);
        file_handlers::fill_eye_fields(eye_title_for(code), converted_record(it->second), window);
    }
    show_success(window, translate_text(QString::fromUtf8("✅ Parameters successfully loaded from the dropped file.")));
}

void import_menicon(const QString& path, VYRNCalculator& window)
{
    const auto result = topographie::import_from_file(path, nullptr);
    // Without a result the import ends before any pivot is reset or field filled, and no success
    // box appears.
    if (!result) return;
    // The keys of the result are eye codes, so only the eyes present in the file lose their pivot
    // memory.
    for (const auto& entry : result->values) reset_pivot(window, entry.first);
    file_handlers::fill_fields_from_myah_auto(result->values, window);
    show_success(window, translate_text(QString::fromUtf8("✅ Parameters successfully loaded from the dropped file.")));
}

void import_tms_or_mxf(const QString& path, VYRNCalculator& window)
{
    // A drop says nothing about eye or patient, so fixed values are passed in; the code below
    // reads both back from the result.
    const std::optional<simple_topography_importer::TopographyImportResult> result =
        simple_topography_importer::SimpleTopographyImporter().import_topography(path, QStringLiteral("OD"), QStringLiteral("Unknown"));
    // The import can fail in two ways, with no result at all or with one flagged unsuccessful;
    // both must be ruled out before the result is read.
    if (!result || !result->success) {
        dialog_seam::warning(&window, translate_text("Import Error"),
                             QString::fromUtf8("❌ ") + translate_text("Failed to import") + " " + path);
        return;
    }
    const QString eye = result->eye.isEmpty() ? QStringLiteral("OD") : result->eye;
    Json record = Json::object();
    // A measurement missing from the result is stored as null, which converted_record then filters
    // out.
    for (const char* key : {"KFlat", "KSteep", "AxisFlat", "AxisSteep", "ExcFlat", "ExcSteep"})
        record[key] = result->keratometry.contains(key) ? result->keratometry[key] : Json();
    record["Nom"] = result->patient_name.toStdString();
    record["Diam"] = "11.80";
    // The eye's pivot memory follows this import, so a later save stores its
    // pivot and never an earlier import's.
    if (window.topography_controller)
        window.topography_controller->set_import(eye, result->pivot_path.value_or(QString()), result->topograph_type);
    file_handlers::fill_eye_fields(eye_title_for(eye), converted_record(record), window);

    const QString name = result->patient_name.trimmed();
    // Text that counts as no name: empty or one of the two stock names, compared with exact case.
    const auto placeholder = [](const QString& s) {
        return s.isEmpty() || s == QLatin1String("Unknown") || s == QLatin1String("Unknown Patient");
    };
    // The name box is written only when the import has a real name and the box has none, so a name
    // already typed in is kept. A box showing "Unknown Patient" is replaced; one showing another
    // name is not.
    if (!placeholder(name) && window.name_input && placeholder(window.name_input->text().trimmed()))
        window.name_input->setText(name);

    if (result->image_path && !result->image_path->isEmpty()) window.set_topo_image(eye, *result->image_path);

    // This fallback only affects the wording of the success message; the controller was given the
    // type as it came.
    const QString type = result->topograph_type.isEmpty() ? QStringLiteral("Topography") : result->topograph_type;
    show_success(window, QString::fromUtf8("✅ ") + type + " " + translate_text("imported successfully for") + " " +
                             result->patient_name + " (" + eye + ")");
}

void open_settings(VYRNCalculator& window)
{
    try {
        // Creating the dialog and running it both sit in the try, so a failure in either shows a
        // box here instead of reaching handle_event_filter, which would only log it.
        window._account_settings_dialog = window.modal_account_number();
        window._account_settings_dialog->exec();
    } catch (const std::exception& e) {
        dialog_seam::critical(&window, translate_text("Settings Error"),
                              translate_text("Error opening account modal") + ":\n" + QString::fromUtf8(e.what()));
    }
}

}  // namespace

void handle_drag_enter_event(QDragEnterEvent* event, VYRNCalculator&)
{
    // Qt delivers the later drop only if the enter event was accepted, so this test decides
    // whether handle_drop_event gets to run.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void handle_drop_event(QDropEvent* event, VYRNCalculator& window)
{
    const QMimeData* mime = event->mimeData();
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty()) return;
    // toLocalFile gives an empty string for a URL that is not a local file, such as a web link;
    // the next line then drops it quietly.
    const QString path = mime->urls().first().toLocalFile();
    if (path.isEmpty()) return;
    try {
        const QString lower = path.toLower();
        // A suffix that matches no branch falls through with no import and no message.
        if (path.endsWith(".dat"))
            import_xref(path, window);
        else if (path.endsWith(".xml"))
            import_menicon(path, window);
        else if (lower.endsWith(".tms") || lower.endsWith(".mxf"))
            import_tms_or_mxf(path, window);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        say("Error while parsing file: " + error);
        logger()->error(("Drop import failed: " + error).toStdString());
        dialog_seam::warning(&window, translate_text("Import Error"),
                             QString::fromUtf8("❌ ") + translate_text("Error while importing file") + ": " + error);
    }
}

void handle_resize_event(QResizeEvent*, VYRNCalculator& window)
{
    // A failing button position is dropped; the others still run.
    for (void (VYRNCalculator::*position)() : {&VYRNCalculator::position_floating_button,
                                                &VYRNCalculator::position_chat_button,
                                                &VYRNCalculator::position_clear_button}) {
        try {
            (window.*position)();
        } catch (const std::exception& e) {
            logger()->debug(std::string("Button position failed: ") + e.what());
        }
    }
}

void handle_close_event(QCloseEvent* event, VYRNCalculator& window)
{
    for (const QString& name : VYRNCalculator::result_widget_names()) {
        // deleteLater postpones the deletion until control is back in the event loop, so code
        // still running on the widget during the close does not lose it underfoot.
        QWidget* w = window.result_widget(name);
        // Free-standing boxes are owned by the window object itself.
        if (w && w->parent()) w->deleteLater();
        // The slot is cleared whether or not the widget was deleted, so the window keeps no
        // pointer to a widget about to vanish.
        window.set_result_widget(name, nullptr);
    }
    event->accept();
}

bool handle_event_filter(QObject*, QEvent* event, VYRNCalculator& window)
{
    // False hands the event on to its normal receiver; this filter only takes over key presses.
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Qt numbers F1 to F12 consecutively, so one range test covers them.
    if (key < Qt::Key_F1 || key > Qt::Key_F12) return false;
    try {
        switch (key) {
        case Qt::Key_F1: window.show_info_modal(); break;
        case Qt::Key_F2: window.clear_all_fields(); break;
        case Qt::Key_F3: window.refresh_result_page(); break;
        case Qt::Key_F5:
            // Results are stored only while they still belong to the values in the fields;
            // otherwise F5 does nothing but is still consumed.
            if (window.results_match_fields()) window.save_results_to_db("saved");
            break;
        case Qt::Key_F6: window.print_results_to_pdf(); break;
        case Qt::Key_F7: window.open_porteurs_modal(); break;
        case Qt::Key_F9: open_settings(window); break;
        default: break;  // F4, F8, F10, F11, F12: no operation behind them
        }
    } catch (const std::exception& e) {
        // The error is only logged and control goes on to the return below, so a key whose action
        // failed counts as handled.
        logger()->error(std::string("Function key failed: ") + e.what());
    }
    return true;
}

}  // namespace event_handlers
