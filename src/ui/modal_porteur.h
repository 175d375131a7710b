#pragma once
// The wearer browser opened from the main window's wearers button (and F7):
// the stored wearers with a search, the chosen wearer's lens pairs newest
// first, the details of one pair (values, notes stored as typed, topography
// thumbnails redrawn from the pivot files, photo strip), and deleting a
// wearer or one pair with their files.
//
// Everything lives for one opening only; every query opens its own plain
// connection to DB_PATH and closes it.

#include "utils/json_file.h"
#include "utils/sqlite_db.h"
#include "utils/translations.h"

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
class VYRNCalculator;

namespace modal_porteur {

// One lens pair as read for the list: 33 values (date, the seven OD lens
// values, the seven OS ones, id, the refraction and keratometry echoes,
// flat eccentricities, right corneal diameter, notes, stored name).
using LensRow = QVariantList;

// Positions inside a LensRow.
enum Column : int {
    kDate = 0,
    kTypeOd = 1,
    kSphereOd = 2,
    kPOd = 3,
    kMOd = 4,
    kTOd = 5,
    kDiameterOd = 6,
    kZoOd = 7,
    kTypeOs = 8,
    kSphereOs = 9,
    kPOs = 10,
    kMOs = 11,
    kTOs = 12,
    kDiameterOs = 13,
    kZoOs = 14,
    kId = 15,
    kSphereInputOd = 16,   // to 21: sphere, cylinder, axis, K flat, K steep, flat axis
    kSphereInputOs = 22,   // to 27
    kExcFlatOd = 28,
    kExcFlatOs = 29,
    kDiamCorneenOd = 30,
    kComment = 31,
    kNom = 32,
    kRowSize = 33
};

// Item data roles: a wearer item carries its id and reference, a lens-pair
// item the index of its row (Qt::UserRole, which the comparison reads too).
constexpr int kWearerIdRole = Qt::UserRole;
constexpr int kWearerRefRole = Qt::UserRole + 1;
constexpr int kRowIndexRole = Qt::UserRole;

// The text a stored value shows: NULL as the empty text, real numbers in
// their shortest form, anything else as stored.
QString cell_text(const QVariant& value);

// A lens value is empty when its text, commas read as points and blanks
// removed, is "", "0", "0.0" or "0.00". NULL does not count as empty.
bool is_empty_value(const QVariant& value);
// An eye is empty when its S or its P is an empty value.
bool is_empty_eye(const LensRow& row, bool right_eye);

// "👤 " + reference + " [ID:" + id + "]"
QString wearer_item_text(qint64 id, const QString& reference);
// "📅 " + date + " \n OD: " + type + "  \n OS: " + type
QString lens_item_text(const LensRow& row);

// The wearers matching a search text (already trimmed), ordered by reference:
// (id, reference) pairs. Database failures reach the caller.
std::vector<std::pair<qint64, QString>> find_wearers(const QString& filter_text);

// A wearer's lens pairs, newest date first. Database failures reach the caller.
std::vector<LensRow> load_lens_rows(qint64 wearer_id);

// The pair handed to the add-lens dialog: "OD" and "OS" maps of "type", "S",
// "P", "M", "T", "Diameter", "Zo" (an empty or NULL type becomes "VYR Night").
json_file::Json build_previous_lens_data(const LensRow& row);

// The details text of a pair, labels looked up in `table`.
QString lens_details_text(const LensRow& row, const translations::Table& table);

// The folder searched for topography pivots: "data/pivots" under the working
// folder when it exists, else "pivots" in the data folder; empty when
// neither exists.
QString topography_pivots_folder();

// The wearer whose pivots the search may take.
struct PivotOwner {
    std::optional<qint64> wearer_id;
    QString reference;         // the wearer's reference (a stored name without one)
    QStringList stored_paths;  // pivot paths stored on the wearer's entries
};

// Whether a pivot file's name ties it to the owner: its clean-name token is
// the owner's, whole ("Ann" is not "Anna"). An importer name
// ("{id}_{CleanName}_{eye}_...") that carries another wearer's id is not
// the owner's, and "Unknown", the clean name of every all-Chinese name,
// matches only together with the owner's id.
bool pivot_name_matches(const QString& file_name, const PivotOwner& owner);

// For each eye, the owner's pivot file stamped nearest to `entry_date`
// within two minutes either side (both ends included): the files of
// `folder` whose name matches the owner, and the owner's stored paths.
// Right eye first.
struct NearestPivots {
    QString od;
    QString os;
};
NearestPivots find_nearest_pivots(const QString& folder, const QString& entry_date, const PivotOwner& owner);

// Row of topography thumbnails of an entry, or null.
QWidget* create_simple_topography_widget(qint64 entry_id);
// Strip of the entry's stored photos and images, or null.
QWidget* create_fluo_images_widget(qint64 entry_id);
// Modal popup with one image at full size (scaled down past 600 px).
void show_full_topography_image(const QString& image_path, const QString& eye_name);

// The files a deletion of the entry removes: its image files (only inside
// the data folder) and its order pivots (`*_Order<id>_*.json` of the pivots
// folder). With a connection, the image rows are read through it (the
// deleting transaction's view). A failed query is logged and ends the list.
QStringList entry_files(qint64 entry_id, sqlite_db::Connection* cursor = nullptr);
// Removes such files, once the rows that named them are gone for good; one
// that cannot be removed is logged and skipped.
void delete_entry_files(const QStringList& files);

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
    std::vector<LensRow>& porteur_lens_rows() { return rows_; }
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
    void set_photo_content(QWidget* content);

    QPointer<QWidget> main_window_;
    translations::Table table_;
    std::vector<LensRow> rows_;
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
// it is closed.
void show_porteurs_modal(VYRNCalculator& window);

}  // namespace modal_porteur
