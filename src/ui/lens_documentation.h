#pragma once
// Documentation of one lens pair, opened from the wearer browser's
// "Show lenses" button: both eyes' lens values, the name stored with the
// entry and its notes (editable), and the entry's photos three at a time,
// with adding (one copy, one row per eye) and deleting.

#include "ui/modal_porteur.h"

#include <QDialog>
#include <QString>
#include <QVariantList>

#include <utility>
#include <vector>

class QFrame;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace lens_documentation {

class LensDocumentationDialog : public QDialog {
    Q_OBJECT
public:
    // The pair is row `row_index` of the browser's porteur_lens_rows().
    LensDocumentationDialog(modal_porteur::PorteursBrowser& browser, int row_index);

    // One eye's box: title, then S, P, M, T, "Diamètre", "ZO" from `params`
    // (six values in this order; NULL or empty shows "—").
    QFrame* create_lens_box(const QString& title, const QString& icon, const QVariantList& params,
                            const QString& color_accent, const QString& lens_type);
    void load_photos();
    void display_photos();
    void navigate_prev();
    void navigate_next();
    void on_add_photo();
    void save_changes();
    void delete_photo(const QString& path);
    void show_photo(const QString& path);

    // (path, image_type) of the listed photos, and the first one shown.
    const std::vector<std::pair<QString, QString>>& photos() const { return photos_; }
    int position() const { return position_; }
    qint64 entry_id() const { return entry_id_; }

    QLineEdit* name_edit() const { return name_edit_; }
    QTextEdit* notes_edit() const { return notes_edit_; }
    QWidget* photo_area() const { return photo_area_; }
    QPushButton* prev_button() const { return prev_btn_; }
    QPushButton* next_button() const { return next_btn_; }
    QPushButton* add_photo_button() const { return add_photo_btn_; }
    QPushButton* save_button() const { return save_btn_; }
    QPushButton* close_button() const { return close_btn_; }

private:
    QString tr_text(const QString& key) const;

    modal_porteur::PorteursBrowser& browser_;
    int row_index_;
    qint64 entry_id_ = 0;
    std::vector<std::pair<QString, QString>> photos_;
    int position_ = 0;

    QLineEdit* name_edit_ = nullptr;
    QTextEdit* notes_edit_ = nullptr;
    QWidget* photo_area_ = nullptr;
    QHBoxLayout* photo_layout_ = nullptr;
    QPushButton* prev_btn_ = nullptr;
    QPushButton* next_btn_ = nullptr;
    QPushButton* add_photo_btn_ = nullptr;
    QPushButton* save_btn_ = nullptr;
    QPushButton* close_btn_ = nullptr;
};

// Opens the dialog for the browser's current pair and returns when it is
// closed; does nothing when no pair is current.
void show_comparison_modal(modal_porteur::PorteursBrowser& browser);

}  // namespace lens_documentation
