#pragma once
// The wearer browser opened from the main window's wearers button (and F7):
// the stored wearers with a search, the chosen wearer's lens pairs newest
// first, the details of one pair (values, notes stored as typed, topography
// thumbnails redrawn from the pivot files, photo strip), and deleting a
// wearer or one pair with their files.
//
// Everything lives for one opening only; the records come from the record
// store, and the texts of items and details from utils/wearer_records.

#include "utils/record_store.h"
#include "utils/translations.h"
#include "utils/wearer_records.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;

namespace modal_porteur {

// Item data roles: a wearer item carries its id and reference, a lens-pair
// item the index of its row (Qt::UserRole, which the comparison reads too).
constexpr int kWearerIdRole = Qt::UserRole;
constexpr int kWearerRefRole = Qt::UserRole + 1;
constexpr int kRowIndexRole = Qt::UserRole;

// A wearer's lens pairs, newest date first. Database failures reach the caller.
std::vector<record_store::HistoryEntry> load_lens_rows(qint64 wearer_id);

// Row of topography thumbnails of an entry, or null.
QWidget* create_simple_topography_widget(qint64 entry_id);
// Strip of the entry's stored photos and images, or null.
QWidget* create_fluo_images_widget(qint64 entry_id);
// Modal popup with one image at full size (scaled down past 600 px).
void show_full_topography_image(const QString& image_path, const QString& eye_name);

// The browser itself. show_porteurs_modal builds one and runs it; tests
// build it directly.
class PorteursBrowser : public QDialog {
    Q_OBJECT
public:
    // main_window: parent of the browser and of the add-lens dialog.
    // window_language: the main window's current_language (texts other than
    // the title, heading, search hint and notes hint, which follow the
    // saved language).
    PorteursBrowser(QWidget* main_window, const QString& window_language);

    void refresh_list_widget(const QString& filter_text = QString());
    void display_lens_list();
    void display_lens_list_with_clear();
    void update_compare_multi_btn();
    void on_add_lens();
    void on_wearer_details();
    void display_lens_details();
    void clear_topographies();
    // Back to the photo strip's placeholder.
    void clear_photos();
    void on_comment_change();
    void show_wearer_context_menu(const QPoint& position);
    void delete_wearer_and_data(qint64 wearer_id, const QString& wearer_ref);
    void show_lens_context_menu(const QPoint& position);
    void delete_lens_entry(qint64 entry_id, const QString& date);
    void show_comparison_modal();

    // The row of the current lens-pair item, or nothing.
    std::optional<int> current_row_index() const;
    // Id and reference of the current wearer item, or nothing.
    std::optional<std::pair<qint64, QString>> current_wearer() const;
    std::vector<record_store::HistoryEntry>& porteur_lens_rows() { return rows_; }
    QWidget* main_window() const { return main_window_; }
    // Table lookup of the window language: the key itself when missing.
    QString text(const QString& key, const QString& fallback = QString()) const;

    QListWidget* wearer_list() const { return wearer_list_; }
    QListWidget* lens_list() const { return lens_list_; }
    QLineEdit* search_field() const { return search_; }
    QTextEdit* details_text() const { return details_; }
    QPlainTextEdit* notes_editor() const { return notes_; }
    QWidget* topography_box() const { return topo_box_; }
    QScrollArea* photo_area() const { return photo_scroll_; }
    QPushButton* compare_button() const { return compare_btn_; }
    QPushButton* add_lens_button() const { return add_btn_; }
    QPushButton* wearer_details_button() const { return details_btn_; }
    QPushButton* show_lenses_button() const { return show_lenses_btn_; }
    QPushButton* close_button() const { return close_btn_; }

private:
    QWidget* build_details_pane();
    void set_notes_silently(const QString& text);
    // Empties the details text, notes, topography box and photo strip.
    void clear_pair_view();
    void set_photo_content(QWidget* content);
    // The row a lens-pair item carries, or nothing (no item, the message item).
    std::optional<int> row_index_of(const QListWidgetItem* item) const;

    QPointer<QWidget> main_window_;
    translations::Table table_;
    std::vector<record_store::HistoryEntry> rows_;
    bool filling_notes_ = false;

    QListWidget* wearer_list_ = nullptr;
    QListWidget* lens_list_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTextEdit* details_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QWidget* topo_box_ = nullptr;
    QVBoxLayout* topo_layout_ = nullptr;
    QScrollArea* photo_scroll_ = nullptr;
    QPushButton* compare_btn_ = nullptr;
    QPushButton* add_btn_ = nullptr;
    QPushButton* details_btn_ = nullptr;
    QPushButton* show_lenses_btn_ = nullptr;
    QPushButton* close_btn_ = nullptr;
};

// Builds the browser over the main window, runs it modally and returns when
// it is closed (window_language: see PorteursBrowser).
void show_porteurs_modal(QWidget* main_window, const QString& window_language);

}  // namespace modal_porteur
