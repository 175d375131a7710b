/*
 * Imports topography files for the two eyes of a window and remembers, per eye, the pivot path,
 * the device type and the pivot itself. A file chosen from a preview's menu goes through
 * import_topography, which updates the three maps and then emits topography_imported; imports made
 * elsewhere enter through set_import or publish_import. Pivot files may still be queued for
 * writing when an import returns, so watch_queued_writes reports late failures and load_pivot_data
 * waits before it reads. The details dialog reads the remembered pivot, not the file. Order pivots
 * are separate: they are built from the stored history entry and leave the maps alone.
 */
#include "ui/topography/topography_controller.h"

#include "core/translation_manager.h"
#include "services/topography/simple_topography_importer.h"
#include "topographes/reader_refusal.h"
#include "topographes/standard_pivot.h"
#include "topographes/topographer_registry.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "ui/topography/topography_details_dialog.h"
#include "utils/background_task.h"
#include "utils/record_store.h"
#include "utils/json_file.h"
#include "utils/progress_lines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

#include <iostream>

namespace {

using progress_lines::say;

// An empty cell becomes JSON null, and a filled one stays text: "7.80" is stored as the string
// "7.80", not as a number.
json_file::Json stored(const record_store::Cell& value)
{
    return value ? json_file::Json(value->toStdString()) : json_file::Json();
}

// The @ names are colour placeholders that theme::style replaces when a menu is built, so this
// text must not go to setStyleSheet directly.
const char* kMenuStyle =
    "QMenu { background-color: white; border: 1px solid @panel_border; border-radius: 8px; padding: 4px; }"
    "QMenu::item { padding: 8px 16px; border-radius: 4px; font-size: 13px; color: @panel_menu_text; }"
    "QMenu::item:selected { background-color: @accent; color: white; }";

}  // namespace

// Nothing is parsed here, so malformed text goes unnoticed until json() is first called.
PivotDocument::PivotDocument(std::string text) : shared_(std::make_shared<Shared>())
{
    shared_->text = std::move(text);
}

// With parsed already set, json() returns it at once and never looks at the text.
PivotDocument::PivotDocument(json_file::Json parsed) : shared_(std::make_shared<Shared>())
{
    shared_->parsed = std::move(parsed);
}

// Parses on the first call and keeps the result in the shared block, so one parse serves all
// copies of the document. The returned reference lives as long as some copy holds that block; a
// default-built document has none and gets a static empty object.
const json_file::Json& PivotDocument::json() const
{
    static const json_file::Json kNone = json_file::Json::object();
    if (!shared_) return kNone;
    if (!shared_->parsed) {
        try {
            shared_->parsed = json_file::Json::parse(shared_->text);
        } catch (const std::exception&) {
            shared_->parsed = json_file::Json::object();
        }
        // Valid JSON of another kind is replaced too: the text [1, 2] reads as an empty object, so
        // callers can look up keys without testing the type.
        if (!shared_->parsed->is_object()) shared_->parsed = json_file::Json::object();
        // The parsed form is kept from here on, so the text's memory is given back.
        shared_->text = std::string();
    }
    return *shared_->parsed;
}

// The window becomes the QObject parent and so deletes the controller. The record type is
// registered so that it can travel as a signal argument through queued connections.
TopographyController::TopographyController(QWidget* window) : QObject(window), window_(window)
{
    qRegisterMetaType<models::KeratometryRecord>();
    // Both eyes get an empty path and type, while pivot_data stays without entries because there
    // absence means "no import".
    for (const char* eye : {"OD", "OS"}) {
        pivot_paths[eye] = QString();
        topograph_types[eye] = QString();
    }
    say(QStringLiteral("✅ TopographyController simplifié initialisé"));
}

// Returns true after topography_imported was emitted and false after error_occurred was, so a
// caller need not report the failure again. A failed import leaves the eye's previous path, type
// and pivot as they were.
bool TopographyController::import_topography(const QString& file_path, const QString& eye,
                                             const QString& patient_name)
{
    try {
        say(QStringLiteral("🔄 Import topographie: ") + file_path);
        std::optional<reader_refusal::Reason> why;
        std::optional<simple_topography_importer::TopographyImportResult> result;
        bool queued = false;
        {
            // The fields need none of the pivot files: they are synced afterwards.
            const json_file::DeferredWrites later;
            result = simple_topography_importer::import_topography_simple(file_path, eye, patient_name, &why);
            // Read inside the block, because the deferral object ends with it.
            queued = later.queued_any();
        }
        // The watch starts before the result is judged, so writes queued by an import that is then
        // refused are followed as well.
        if (queued) watch_queued_writes();
        if (!result || !result->success) {
            // The practitioner reads why, in the interface language.
            QString text = reader_refusal::reason(reader_refusal::Code::ImportFailed, file_path).shown();
            if (why) text += QStringLiteral("\n\n") + why->shown();
            emit error_occurred(text);
            return false;
        }
        // The eye found by the importer wins over the one asked for: a file detected as OS but
        // imported from the OD menu fills OS and leaves OD untouched.
        const QString final_eye = result->eye;
        if (final_eye != eye)
            say(QStringLiteral("⚠️ Œil détecté (%1) ≠ œil demandé (%2) → import sur %1").arg(final_eye, eye));
        pivot_paths[final_eye] = result->pivot_path.value_or(QString());
        topograph_types[final_eye] = result->topograph_type;
        // The old pivot goes first, so an import without a pivot path does not leave the previous
        // one in the details dialog. The maps are complete before the signal, and its slots can
        // read them.
        pivot_data.remove(final_eye);
        if (result->pivot_path) pivot_data[final_eye] = PivotDocument(std::move(result->pivot_text));
        const QString name = result->patient_name.isEmpty() ? patient_name : result->patient_name;
        emit topography_imported(final_eye, result->image_path.value_or(QString()),
                                 models::KeratometryRecord::from_json(result->keratometry), name);
        return true;
    } catch (const std::exception& e) {
        emit error_occurred(QStringLiteral("Erreur import topographie: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Empties the memory before telling the window, so a slot that reads the maps already sees the eye
// as cleared. No file is deleted here.
void TopographyController::clear_topography(const QString& eye)
{
    pivot_paths[eye] = QString();
    topograph_types[eye] = QString();
    pivot_data.remove(eye);
    emit topography_cleared(eye);
    say(QStringLiteral("🗑️ Topographie %1 effacée").arg(eye));
}

// Leaves pivot_data alone, so a pivot already held for the eye stays until load_pivot_data,
// clear_topography or another import replaces it.
void TopographyController::set_import(const QString& eye, const QString& pivot_path, const QString& topograph_type)
{
    pivot_paths[eye] = pivot_path;
    topograph_types[eye] = topograph_type;
}

void TopographyController::load_pivot_data(const QString& eye, const QString& pivot_path)
{
    // Dropped before the read, so an empty path, an unreadable file or a non-object all leave the
    // eye without a pivot instead of with the old one.
    pivot_data.remove(eye);
    if (pivot_path.isEmpty()) return;
    json_file::wait_for_queued_writes();  // the file may still be on its way
    QString error;
    const auto pivot = json_file::read_json(pivot_path, &error);
    if (!pivot || !pivot->is_object())
        say(QStringLiteral("⚠️ Impossible de charger les données du pivot: ") +
            (error.isEmpty() ? QStringLiteral("not an object") : error));
    else
        pivot_data[eye] = PivotDocument(std::move(*pivot));
}

void TopographyController::watch_queued_writes()
{
    using Failures = std::vector<json_file::QueuedWriteFailure>;
    // The first function does the waiting and uses nothing of the controller. The second receives
    // the failures and may change the maps and emit.
    background_task::run<Failures>(
        this,
        [] {
            json_file::wait_for_queued_writes();
            return json_file::take_queued_write_failures();
        },
        [this](Failures failures) {
            if (failures.empty()) return;
            QStringList lines;
            for (const json_file::QueuedWriteFailure& f : failures) {
                // Every failed file is listed for the user, whether or not it is an eye's pivot.
                lines << f.path + QStringLiteral(" (") + f.error + QStringLiteral(")");
                // A later save must not store a pivot path that names no file.
                for (const QString& eye : pivot_paths.keys())
                    if (pivot_paths[eye] == f.path) {
                        // The match is by path, so an eye that has since been given another pivot
                        // keeps it. keys() returns a copy of the list, which allows changing the
                        // map inside the loop.
                        pivot_paths[eye] = QString();
                        pivot_data.remove(eye);
                    }
            }
            emit error_occurred(
                core::translate_text(QStringLiteral("La topographie est importée, mais ce fichier n'a pas pu être enregistré :")) +
                QStringLiteral("\n") + lines.join(QStringLiteral("\n")));
        });
}

void TopographyController::publish_import(const QString& eye, const QString& pivot_path,
                                          const QString& topograph_type, const QString& image_path,
                                          const models::KeratometryRecord& keratometry, const QString& patient_name)
{
    // Path and type first, then the pivot, and the signal last, so that its slots find all three
    // maps up to date. If the pivot cannot be read, the import is still announced and only the
    // details stay unavailable.
    set_import(eye, pivot_path, topograph_type);
    load_pivot_data(eye, pivot_path);
    emit topography_imported(eye, image_path, keratometry, patient_name);
}

void TopographyController::_show_topography_details(const QString& eye)
{
    try {
        // Presence in the map is the test, not content: a document whose text turns out not to be
        // an object still opens the dialog, on an empty object.
        if (!pivot_data.contains(eye)) {
            dialog_seam::warning(window_, core::translate_text(QStringLiteral("Détails non disponibles")),
                                 core::translate_text(QStringLiteral("Aucune donnée de topographie disponible pour %1.\n"
                                                                     "Veuillez d'abord importer une topographie."))
                                     .arg(eye));
            return;
        }
        // value() returns a temporary document. The dialog copies the JSON in its constructor, so
        // it does not depend on that temporary while exec() runs.
        TopographyDetailsDialog dialog(pivot_data.value(eye).json(), eye, window_);
        dialog.exec();
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur affichage détails: ") + QString::fromUtf8(e.what()));
    }
}

void TopographyController::setup_context_menus(QLabel* od_preview, QLabel* os_preview)
{
    const std::pair<QString, QLabel*> labels[] = {{QStringLiteral("OD"), od_preview},
                                                  {QStringLiteral("OS"), os_preview}};
    for (const auto& [eye, label] : labels) {
        if (!label) continue;
        label->setContextMenuPolicy(Qt::CustomContextMenu);
        // The bindings refer to the local array, which is gone by the time a menu is requested, so
        // the lambda captures copies.
        const QString e = eye;
        QLabel* l = label;
        connect(label, &QWidget::customContextMenuRequested, this,
                [this, e, l](const QPoint& pos) { _show_context_menu(pos, e, l); });
    }
}

// Builds the menu anew at each request, so the details entry follows the current state of
// pivot_data. The menu lives on the stack, and exec() blocks until an entry is chosen or the menu
// is closed.
void TopographyController::_show_context_menu(const QPoint& pos, const QString& eye, QLabel* label)
{
    QMenu menu(label);
    menu.setStyleSheet(theme::style(kMenuStyle));
    QMenu* import_menu = menu.addMenu(core::translate_text(QStringLiteral("📥 Importer topographie")));
    for (const topographer_registry::Topographer& device : topographer_registry::topographers()) {
        // A device without a menu label offers no entry here.
        if (device.menu.label.isEmpty()) continue;
        const QString name = device.name;
        const QStringList filters = device.menu.filters;
        connect(import_menu->addAction(device.menu.label), &QAction::triggered, this,
                [this, eye, name, filters] { _import_topography_dialog(eye, name, filters); });
    }
    menu.addSeparator();
    if (pivot_data.contains(eye))
        connect(menu.addAction(core::translate_text(QStringLiteral("📊 Détails topographie"))), &QAction::triggered, this,
                [this, eye] { _show_topography_details(eye); });
    menu.addSeparator();
    connect(menu.addAction(core::translate_text(QStringLiteral("🗑️ Effacer"))), &QAction::triggered, this,
            [this, eye] { clear_topography(eye); });
    // The position arrives in the label's own coordinates, while exec() expects screen
    // coordinates.
    menu.exec(label ? label->mapToGlobal(pos) : pos);
}

void TopographyController::_import_topography_dialog(const QString& eye, const QString& topograph_name,
                                                     const QStringList& file_filters)
{
    const QString title =
        core::translate_text(QStringLiteral("Importer")) + QStringLiteral(" ") + topograph_name + QStringLiteral(" - ") + eye;
    // The filters' words follow the interface language; under French they
    // stay the source texts ("Files", "All Files").
    const QString filter = topograph_name + QStringLiteral(" ") + core::translate_text(QStringLiteral("Files")) +
                           QStringLiteral(" (") + file_filters.join(QStringLiteral(" ")) + QStringLiteral(");;") +
                           core::translate_text(QStringLiteral("All Files")) + QStringLiteral(" (*.*)");
    const QString file = dialog_seam::get_open_file_name(window_, title, QString(), filter);
    if (file.isEmpty()) return;
    QString name = QStringLiteral("Unknown");
    if (patient_name_source) {
        const QString typed = patient_name_source().trimmed();
        if (!typed.isEmpty()) name = typed;
    }
    // The result can be dropped, since import_topography reports its own failures through
    // error_occurred.
    import_topography(file, eye, name);
}

// Reads the entry back from the record store, copies its lens values for both eyes into a pivot
// and writes that to the pivots folder. An unknown entry, a failed write or another std::exception
// gives nothing and a console line; error_occurred is not emitted.
std::optional<QString> TopographyController::generate_pivot_for_order(qint64 entry_id, const QString& patient_name)
{
    try {
        const std::optional<record_store::HistoryEntry> entry = record_store::RecordStore().entry(entry_id);
        if (!entry) {
            say(QStringLiteral("❌ Commande %1 non trouvée dans historique").arg(entry_id));
            return std::nullopt;
        }
        using json_file::Json;
        auto eye_values = [&](const QString& eye) {
            const record_store::LensValues& lens = entry->eye(eye).lens;
            Json e = Json::object();
            e["S"] = stored(lens.s);
            e["M"] = stored(lens.m);
            e["Diameter"] = stored(lens.diameter);
            e["P"] = stored(lens.p);
            e["Zo"] = stored(lens.zo);
            return e;
        };
        Json pivot = Json::object();
        pivot["header"]["patient"]["name"] = patient_name.toStdString();
        pivot["header"]["patient"]["order_id"] = entry_id;
        pivot["header"]["topograph"]["name"] = "VYR Night Dozevudive";
        pivot["header"]["topograph"]["type"] = "calculated";
        // This is the date stored with the order; generated_at below is the moment the pivot is
        // written.
        pivot["header"]["timestamp"] = stored(entry->date);
        pivot["calculations"]["OD"] = eye_values(QStringLiteral("OD"));
        pivot["calculations"]["OS"] = eye_values(QStringLiteral("OS"));
        pivot["metadata"]["generated_by"] = "TopographyController";
        pivot["metadata"]["generated_at"] = standard_pivot::iso_now().toStdString();
        pivot["metadata"]["entry_id"] = entry_id;

        const QString file_name = standard_pivot::clean_name(patient_name) + QStringLiteral("_Order") +
                                  QString::number(entry_id) + QStringLiteral("_") + standard_pivot::stamp() +
                                  QStringLiteral(".json");
        const QString path = json_file::free_path(QDir(standard_pivot::pivots_dir()).filePath(file_name));
        QString write_error;
        // A failed write is turned into an exception, so it leaves through the same message and
        // empty result as the other errors.
        if (!json_file::write_json(path, pivot, {2, false}, &write_error))
            throw std::runtime_error(write_error.toStdString());
        say(QStringLiteral("✅ Pivot généré pour commande %1: %2").arg(entry_id).arg(QFileInfo(path).fileName()));
        return path;
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur génération pivot: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QStringList TopographyController::get_supported_formats()
{
    // Lower and upper case are mixed, so a comparison with a file's suffix has to ignore case.
    return {".dat", ".tms", ".dst", ".hgt", ".tgl", ".mxf", ".cur", ".ele", ".csv", ".bcs", ".XLB", ".ZLB", ".TLB",
            ".PUP"};
}

// The window owns the result; with a null window the caller has to delete it.
TopographyController* create_topography_controller(QWidget* main_window)
{
    return new TopographyController(main_window);
}
