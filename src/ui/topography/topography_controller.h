#pragma once
// The main window's link to topography import: per-eye memory of the last
// import (pivot path, topographer type and parsed pivot data), the
// right-click menus of the two previews, and the order pivot written when a
// history entry is saved.

#include "models/keratometry_record.h"
#include "utils/json_file.h"

#include <QMap>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QWidget;

// An imported pivot as the text written to its file, parsed the first time
// it is read (the details dialog): an import does not parse again what it
// has just written.
class PivotDocument {
public:
    PivotDocument() = default;
    explicit PivotDocument(std::string text);
    explicit PivotDocument(json_file::Json parsed);
    // The pivot; an empty object when the text is not a JSON object.
    const json_file::Json& json() const;

private:
    struct Shared {
        std::string text;
        std::optional<json_file::Json> parsed;
    };
    std::shared_ptr<Shared> shared_;
};

class TopographyController : public QObject {
    Q_OBJECT
public:
    explicit TopographyController(QWidget* window = nullptr);

    // The wearer name an import made from a preview's menu is stored under
    // (the window's name field); "Unknown" while it gives none.
    std::function<QString()> patient_name_source;

    // Eye "OD"/"OS" -> path of the last imported pivot (empty: none).
    QMap<QString, QString> pivot_paths;
    // Eye -> topographer type of the last import (empty: none).
    QMap<QString, QString> topograph_types;
    // Eye -> pivot of the last import (absent: none).
    QMap<QString, PivotDocument> pivot_data;

    // Fills the eye from the file; the pivot files are written and synced
    // afterwards, off the GUI thread (error_occurred tells when that fails,
    // and the eye then keeps no pivot path).
    bool import_topography(const QString& file_path, const QString& eye,
                           const QString& patient_name = QStringLiteral("Unknown"));
    void clear_topography(const QString& eye);
    QMap<QString, QString> get_pivot_paths() const { return pivot_paths; }
    QMap<QString, QString> get_topograph_types() const { return topograph_types; }
    // Records an import made elsewhere (a drop on the window) for the eye.
    void set_import(const QString& eye, const QString& pivot_path, const QString& topograph_type);
    // Records an import made elsewhere (the auto-import scan) for the eye,
    // with the parsed pivot, and tells the window through topography_imported.
    void publish_import(const QString& eye, const QString& pivot_path, const QString& topograph_type,
                        const QString& image_path, const models::KeratometryRecord& keratometry,
                        const QString& patient_name);

    // The right-click menus of the two previews.
    void setup_context_menus(QLabel* od_preview, QLabel* os_preview);
    void _show_context_menu(const QPoint& pos, const QString& eye, QLabel* label);
    void _import_topography_dialog(const QString& eye, const QString& topograph_name, const QStringList& file_filters);
    void _show_topography_details(const QString& eye);

    // Writes the order pivot of a stored history entry; its path, or nothing.
    std::optional<QString> generate_pivot_for_order(qint64 entry_id, const QString& patient_name);

    static QStringList get_supported_formats();

    QWidget* main_window() const { return window_; }

signals:
    void topography_imported(const QString& eye, const QString& image_path,
                             const models::KeratometryRecord& keratometry, const QString& patient_name);
    void topography_cleared(const QString& eye);
    void error_occurred(const QString& message);

private:
    // The eye's parsed pivot, read again from its file (absent when none).
    void load_pivot_data(const QString& eye, const QString& pivot_path);
    // Waits off the GUI thread for the import's queued pivot writes; a
    // failure is told and the eye whose pivot it was keeps none.
    void watch_queued_writes();

    QWidget* window_;
};

TopographyController* create_topography_controller(QWidget* main_window = nullptr);
