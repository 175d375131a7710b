#pragma once
// The auto-import dialog: scans a folder tree for topography exports, lists
// one row per examination and imports a row on request through the shared
// importer, reporting to the main window through its topography controller.

#include "services/topography/topography_scanner.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class TopographyController;

namespace auto_import_dialog {

// The dialog's own lookup: the saved language's table entry for "en"/"zh",
// else the fallback, else the key.
QString translate_text(const QString& key, const QString& fallback = QString());

class AutoImportTopographyDialog : public QDialog {
    Q_OBJECT
public:
    explicit AutoImportTopographyDialog(QWidget* parent = nullptr, const QString& default_folder = QString());
    // Waits for running scans: a scanner thread is never destroyed while it runs.
    ~AutoImportTopographyDialog() override;

    QWidget* parent_window;
    QString default_folder;
    QList<ScannedTopography> topographies;
    QPointer<TopographyScannerThread> scanner_thread;

    QLineEdit* folder_input = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* scan_button = nullptr;
    QProgressBar* progress_bar = nullptr;
    QComboBox* type_filter = nullptr;
    QTableWidget* table = nullptr;
    QLabel* stats_label = nullptr;
    QPushButton* close_button = nullptr;

    void browse_folder();
    void start_scan();
    void auto_start_scan();
    void update_progress(int current, int total);
    void scan_finished(const QList<ScannedTopography>& list);
    void populate_table(const QList<ScannedTopography>& list);
    void _update_eye_for_row(int row, const QString& eye);
    void filter_table();
    void update_stats();
    void import_topography(const ScannedTopography& group, int row = -1);
    void update_language(const QString& lang_code);

    static QString _get_monitoring_folder(const QString& default_folder);
    static void _save_monitoring_folder(const QString& folder);

    // Scanners started and not yet finished.
    int running_scans() const { return running_.size(); }

signals:
    void topography_imported(const QString& file_path, const QString& eye, const QVariantMap& result);

private:
    void _update_ui_texts();
    void _update_table_headers();
    void _update_type_filter();

    QLabel* title_label_ = nullptr;
    QLabel* subtitle_label_ = nullptr;
    QLabel* filter_label_ = nullptr;
    QList<TopographyScannerThread*> running_;
};

// Builds the dialog, links it to the window's topography controller and
// runs it modally.
void show_auto_import_dialog(QWidget* parent, const QString& default_folder = QString(),
                             ::TopographyController* controller = nullptr);

// What the link does for one imported row: the controller's state for the
// eye, then its topography_imported signal.
void apply_import_to_controller(::TopographyController* controller, const QString& eye, const QVariantMap& result);

}  // namespace auto_import_dialog
