#pragma once
// Side-by-side comparison of the lens pairs ticked in the wearer browser's
// lens list: one column per pair with its date, lens values, refraction and
// stored images (two at a time, each deletable).

#include "ui/modal_porteur.h"

#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QDialog;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace comparison_modal {

using ImagePair = std::pair<QString, QString>;  // (path, image_type)

// Pages through one entry's images, two per page, in a strip layout.
class PhotoCarousel : public QObject {
    Q_OBJECT
public:
    // on_delete runs for a photo's delete button with its path and entry id.
    PhotoCarousel(std::vector<ImagePair> images, QHBoxLayout* strip, qint64 entry_id,
                  std::function<void(const QString&, qint64)> on_delete, QObject* parent = nullptr);

    static constexpr int kPerPage = 2;
    int page_count() const;
    int current_page() const { return page_; }

    // With more than two images: the ◀ / ▶ buttons and the page label.
    void set_navigation(QPushButton* prev, QPushButton* next, QLabel* page_label);

    void show_current_page();
    void prev_page();
    void next_page();
    void clear_layout();
    QWidget* create_photo_widget(const QString& path, const QString& image_type);

private:
    std::vector<ImagePair> images_;
    QHBoxLayout* strip_;
    qint64 entry_id_;
    std::function<void(const QString&, qint64)> on_delete_;
    int page_ = 0;
    QPushButton* prev_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* label_ = nullptr;
};

// Builds and runs the comparison of the ticked lens-pair items of
// `lens_list` (rows found through their row index); returns when it is
// closed, or at once with fewer than two ticked items.
void show_multi_comparison_modal(QWidget* parent, QListWidget* lens_list,
                                 const std::vector<record_store::HistoryEntry>& porteur_lens_rows);

// Asks (box child of `dialog`) and deletes one image row of an entry and,
// when no row uses it any more, its file inside the data folder. True when
// the user confirmed (the comparison is then rebuilt).
bool delete_image_and_refresh(QWidget* dialog, const QString& path, qint64 entry_id);

}  // namespace comparison_modal
