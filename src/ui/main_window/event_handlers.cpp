// The main window's events: function keys, drops of topographer files,
// resizing (the floating buttons) and closing.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "services/topography/simple_topography_importer.h"
#include "ui/topography/topography_controller.h"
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

namespace {

using core::translate_text;
using json_file::Json;

const logger_config::ModuleLogger logger("core.event_handlers");

using progress_lines::say;

// Camel record of a TMS-4 or TMS/MXF import -> the eye's field names; other
// keys and null values are left out.
Json converted_record(const Json& record)
{
    // The left column holds the reader's keys and the right one the field suffixes that
    // fill_eye_fields takes. The suffixes must keep their exact case and spacing, such as "Exc
    // Flat" beside "Exc steep", because they serve as keys.
    static const std::pair<const char*, const char*> table[] = {
        {"KFlat", "KFlat"},       {"KSteep", "K steep"},     {"AxisFlat", "Axis flat"},
        {"ExcFlat", "Exc Flat"}, {"ExcSteep", "Exc steep"}, {"Diam", "Corneal ø 30°"}};
    Json out = Json::object();
    if (!record.is_object()) return out;
    // Values are copied with their JSON type unchanged. For example, {"KSteep": 43.5, "Diam":
    // null} becomes {"K steep": 43.5}: the null entry is left absent rather than passed on as a
    // null.
    for (const auto& [key, field] : table) {
        const auto it = record.find(key);
        if (it != record.end() && !it->is_null()) out[field] = *it;
    }
    return out;
}

// Nothing imported here leaves a pivot file, so the eye's pivot memory is
// reset: a later save must not store an earlier import's pivot.
void reset_pivot(VYRNCalculator& window, const QString& eye)
{
    // Empty strings stand for no pivot and no topographer type. Without a controller there is
    // nothing to reset.
    if (TopographyController* controller = window.topography_controller()) controller->set_import(eye, QString(), QString());
}

void show_success(VYRNCalculator& window, const QString& text)
{
    dialog_seam::information(&window, translate_text("Import Successful"), text);
}

// Handles each eye separately: one missing from the parsed file keeps both its fields and its
// pivot memory.
void import_xref(const QString& path, VYRNCalculator& window)
{
    const tms4::XrefParseResult result = tms4::parse_xref(path);
    for (const char* code : {"OD", "OS"}) {
        const auto it = result.infos.find(code);
        if (it == result.infos.end()) continue;
        reset_pivot(window, code);
        window.fill_eye_fields(calculation_engine::eye_title(code), converted_record(it->second));
    }
    show_success(window, translate_text(QString::fromUtf8("✅ Parameters successfully loaded from the dropped file.")));
}

void import_menicon(const QString& path, VYRNCalculator& window)
{
    const auto result = topographie::import_from_file(path, nullptr);
    if (!result) return;
    // Only the eyes present in the imported values lose their pivot, and they lose it before the
    // new values go in.
    for (const auto& entry : result->values) reset_pivot(window, entry.first);
    window.fill_fields_from_myah_auto(result->values);
    show_success(window, translate_text(QString::fromUtf8("✅ Parameters successfully loaded from the dropped file.")));
}

void import_tms_or_mxf(const QString& path, VYRNCalculator& window)
{
    // "OD" and "Unknown" are only what the importer is called with. The eye and name used below
    // are read back from the result, which is why the name is checked against placeholders.
    const std::optional<simple_topography_importer::TopographyImportResult> result =
        simple_topography_importer::SimpleTopographyImporter().import_topography(path, QStringLiteral("OD"), QStringLiteral("Unknown"));
    if (!result || !result->success) {
        dialog_seam::warning(&window, translate_text("Import Error"),
                             QString::fromUtf8("❌ ") + translate_text("Failed to import") + " " + path);
        return;
    }
    // Anything other than exactly "OS" counts as the right eye, so the code below works with one
    // of two known values.
    const QString eye = result->eye == QLatin1String("OS") ? QStringLiteral("OS") : QStringLiteral("OD");
    // The eye's pivot memory follows this import, so a later save stores its
    // pivot and never an earlier import's.
    if (TopographyController* controller = window.topography_controller())
        controller->set_import(eye, result->pivot_path.value_or(QString()), result->topograph_type);
    // A drop takes the eccentricities as the reader gives them.
    window.fill_keratometry(eye, models::KeratometryRecord::from_json(result->keratometry), false);
    // This field gets the fixed text 11.80 on every import that comes this way, written after the
    // keratometry so that it is the last value set here. The nested braces build an object with
    // one key.
    window.fill_eye_fields(calculation_engine::eye_title(eye), Json{{"Corneal ø 30°", "11.80"}});

    const QString name = result->patient_name.trimmed();
    const auto placeholder = [](const QString& s) {
        return s.isEmpty() || s == QLatin1String("Unknown") || s == QLatin1String("Unknown Patient");
    };
    // The file's name is taken only when it is a real one and the session has none yet. With
    // "Unknown Patient" in the session a real name replaces it, while a wearer name already
    // entered stays, whatever the file says.
    if (!placeholder(name) && placeholder(window.session().patient_name.trimmed())) window.set_wearer_name(name);

    if (result->image_path && !result->image_path->isEmpty()) window.set_topo_image(eye, *result->image_path);

    const QString type = result->topograph_type.isEmpty() ? QStringLiteral("Topography") : result->topograph_type;
    show_success(window, QString::fromUtf8("✅ ") + type + " " + translate_text("imported successfully for") + " " +
                             result->patient_name + " (" + eye + ")");
}

}  // namespace

void VYRNCalculator::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers the drop only if the drag was accepted here. Any URL is enough at this stage;
    // the file extension is looked at after the drop, in import_dropped_file.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void VYRNCalculator::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty()) return;
    // Only the first of several dropped files is imported. toLocalFile gives an empty string for a
    // URL that is not a local file, such as a web address, and the drop is then ignored.
    const QString path = mime->urls().first().toLocalFile();
    if (!path.isEmpty()) import_dropped_file(path);
}

void VYRNCalculator::import_dropped_file(const QString& path)
{
    // The importers may throw, and an exception must not escape into Qt's event delivery, so it
    // ends here as a log line and a warning. Nothing is rolled back: fields filled before the
    // throw keep their new values.
    try {
        const QString lower = path.toLower();
        if (path.endsWith(".dat"))
            import_xref(path, *this);
        else if (path.endsWith(".xml"))
            import_menicon(path, *this);
        else if (lower.endsWith(".tms") || lower.endsWith(".mxf"))
            import_tms_or_mxf(path, *this);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        say("Error while parsing file: " + error);
        logger()->error(("Drop import failed: " + error).toStdString());
        dialog_seam::warning(this, translate_text("Import Error"),
                             QString::fromUtf8("❌ ") + translate_text("Error while importing file") + ": " + error);
    }
}

void VYRNCalculator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A failing button position is dropped; the others still run.
    for (void (VYRNCalculator::*position)() : {&VYRNCalculator::position_floating_button,
                                                &VYRNCalculator::position_chat_button,
                                                &VYRNCalculator::position_clear_button}) {
        // The try sits inside the loop so that one throwing function does not end the round.
        try {
            (this->*position)();
        } catch (const std::exception& e) {
            logger()->debug(std::string("Button position failed: ") + e.what());
        }
    }
}

void VYRNCalculator::closeEvent(QCloseEvent* event)
{
    for (const QString& name : result_widget_names()) {
        QWidget* w = ui_.result_widgets.value(name).data();
        // Free-standing boxes are owned by the window object itself.
        if (w && w->parent()) w->deleteLater();
        // deleteLater only takes effect once control is back in the event loop, so the entry is
        // nulled at once and result_widget() stops handing out a widget about to go. Parentless
        // boxes are only unlinked here, as standalone_result_fields_ still holds them and a second
        // delete would be an error.
        ui_.result_widgets[name] = nullptr;
    }
    event->accept();
}

bool VYRNCalculator::eventFilter(QObject* watched, QEvent* event)
{
    // Acts only on key presses delivered to the window itself. The type test has to come before
    // the cast to QKeyEvent below, which is valid for key events only.
    if (watched != this || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // The range test relies on Qt numbering F1 to F12 consecutively.
    if (key < Qt::Key_F1 || key > Qt::Key_F12) return QWidget::eventFilter(watched, event);
    try {
        switch (key) {
        case Qt::Key_F1: show_info_modal(); break;
        case Qt::Key_F2: clear_all_fields(); break;
        case Qt::Key_F3: refresh_result_page(); break;
        case Qt::Key_F5:
            // Results that no longer match the fields are not saved, so a history entry cannot
            // pair old lenses with newly typed values.
            if (results_match_fields()) save_results_to_db("saved");
            break;
        case Qt::Key_F6: print_results_to_pdf(); break;
        case Qt::Key_F7: open_porteurs_modal(); break;
        case Qt::Key_F9: open_account_settings(); break;
        default: break;  // F4, F8, F10, F11, F12: no operation behind them
        }
    } catch (const std::exception& e) {
        logger()->error(std::string("Function key failed: ") + e.what());
    }
    // All twelve function keys are consumed, including those without an operation and those whose
    // operation threw, so they go no further.
    return true;
}
