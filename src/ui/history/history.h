#pragma once
// The history page: every saved or sent lens pair as a card, newest first,
// with a search on the wearer and two status filters; from a card the PDF
// report, deleting, editing, photos and sending the order. The page is
// rebuilt rather than refreshed in place whenever an entry changes.

#include "utils/history_entries.h"
#include "utils/record_store.h"
#include "utils/translations.h"

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace history {

// Card frame; its style sheet selects it by this type name.
class AnimatedCard : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

// Push button with a named colour scheme ("primary", "success", "danger",
// "warning", "info", "default"; unknown names use "default").
class StyledButton : public QPushButton {
    Q_OBJECT
public:
    explicit StyledButton(const QString& text, const QString& color_scheme = QStringLiteral("default"),
                          QWidget* parent = nullptr);
    const QString& color_scheme() const { return color_scheme_; }
    void apply_style();

private:
    QString color_scheme_;
};

// Every entry with its wearer's reference, newest date first.
std::vector<record_store::HistoryEntry> list_entries();

class HistoryPage : public QFrame {
    Q_OBJECT
public:
    explicit HistoryPage(QWidget* parent = nullptr);

    // Rebuilds the card list from the database with the current search and filters.
    void refresh_results();

    QLineEdit* search_field() const { return search_; }
    QCheckBox* saved_filter() const { return saved_; }
    QCheckBox* sent_filter() const { return sent_; }
    QWidget* list_content() const { return content_; }
    const translations::Table& table() const { return table_; }
    // The page table's text for key, else the fallback (else the key).
    QString text(const QString& key, const QString& fallback = QString()) const;

private:
    QWidget* build_card(const record_store::HistoryEntry& entry);

    translations::Table table_;
    QLineEdit* search_ = nullptr;
    QCheckBox* saved_ = nullptr;
    QCheckBox* sent_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QVBoxLayout> list_layout_;
};

// Builds a page, remembers it as the current one and fills it once.
QFrame* build_history_page();
// The most recently built page, or null once it is destroyed.
HistoryPage* current_page();
// Replaces the current page, in the page stack that holds it, by a freshly
// built one; nothing without such a page.
void rebuild_history();

// Sends the entry's order off the GUI thread behind a busy bar over the
// window of `from`, then shows the outcome in a box and rebuilds the page;
// every text of both in the language of the page table. While one send runs, another
// is refused with a box saying why, and false is returned.
bool send_entry_order(qint64 entry_id, QWidget* from, const translations::Table& table);
// Whether a send started by send_entry_order() is still under way.
bool order_send_running();

// Asks, deletes the entry with its images and order pivots (see
// RecordStore::delete_entry) and on success runs refresh_callback.
void delete_entry(qint64 entry_id, const std::function<void()>& refresh_callback);

// Modal editor of a "saved" entry's name and lens values.
class EditDialog : public QDialog {
    Q_OBJECT
public:
    EditDialog(const record_store::HistoryEntry& entry, const translations::Table& table, QWidget* parent = nullptr);
    // Field by label: "Name", "OD XOV", "S", "P", "M", "T", "Diameter", "Zo"
    // with eye "OD"/"OS" (ignored for "Name").
    QLineEdit* field(const QString& eye, const QString& label) const;
    // Writes the sixteen columns; false (and a message) when that fails.
    bool save();

private:
    record_store::HistoryEntry entry_;
    QLineEdit* name_ = nullptr;
    std::vector<QLineEdit*> od_;
    std::vector<QLineEdit*> os_;
};
void show_edit_dialog(const record_store::HistoryEntry& entry);

// Photo records of one entry: (path, image_type) in table order.
std::vector<std::pair<QString, QString>> entry_photos(qint64 entry_id);

// Eye chooser of the photo dialog; OK needs at least one ticked box.
class EyeChoiceDialog : public QDialog {
    Q_OBJECT
public:
    explicit EyeChoiceDialog(QWidget* parent = nullptr);
    QCheckBox* right_eye() const { return od_; }
    QCheckBox* left_eye() const { return os_; }
    QPushButton* ok_button() const { return ok_; }
    // "OD" when the right eye is ticked, else "OS".
    QString image_type() const;

private:
    QCheckBox* od_ = nullptr;
    QCheckBox* os_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// The photo dialog of one entry. It closes with kReopen after a change that
// should show a fresh dialog.
class PhotoDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kReopen = 2;
    PhotoDialog(qint64 entry_id, const translations::Table& table, QWidget* parent = nullptr);

    const std::vector<std::pair<QString, QString>>& photos() const { return photos_; }
    QPushButton* add_button() const { return add_; }
    QPushButton* delete_all_button() const { return delete_all_; }
    QPushButton* close_button() const { return close_; }
    // "🗑 Delete" of the i-th listed photo.
    QPushButton* delete_button(int index) const;

    void delete_photo(const QString& path);
    void add_photo();
    void delete_all_photos();

    // Eye chooser used by add_photo; replaceable for tests. Returns the image
    // type, or an empty text when cancelled.
    static std::function<QString()>& eye_chooser();

private:
    qint64 entry_id_;
    translations::Table table_;
    std::vector<std::pair<QString, QString>> photos_;
    std::vector<QPushButton*> delete_buttons_;
    QPushButton* add_ = nullptr;
    QPushButton* delete_all_ = nullptr;
    QPushButton* close_ = nullptr;
};
void import_image(qint64 row_id);

// The folder that holds photo copies (the data folder's "images").
QString images_dir();

}  // namespace history

// The spare widgets in the look of this page.
#include "ui/history/history_widgets.h"
