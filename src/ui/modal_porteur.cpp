#include "ui/modal_porteur.h"

#include "topographes/improved_topography_generator.h"
#include "topographes/standard_pivot.h"
#include "ui/comparison_modal.h"
#include "ui/dialog_seam.h"
#include "ui/lens_documentation.h"
#include "ui/new_lenses.h"
#include "ui/wearers_details.h"
#include "ui/widgets/pressable_label.h"
#include "utils/database.h"
#include "utils/entry_images.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"
#include "utils/pivot_manager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>

namespace modal_porteur {

namespace {

using record_store::HistoryEntry;
using record_store::text;

QString u8(const char* text) { return QString::fromUtf8(text); }

const logger_config::ModuleLogger logger("ui.modal_porteur");
void log_info(const QString& text) { logger()->info(text.toStdString()); }
void log_debug(const QString& text) { logger()->debug(text.toStdString()); }
void log_warning(const QString& text) { logger()->warn(text.toStdString()); }
void log_error(const QString& text) { logger()->error(text.toStdString()); }

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString lookup(const translations::Table& table, const QString& key, const QString& fallback = QString())
{
    const auto it = table.constFind(key);
    if (it != table.constEnd()) return it.value();
    return fallback.isEmpty() ? key : fallback;
}

// Texts that follow the saved language rather than the window's.
QString saved_language_text(const QString& key)
{
    return lookup(translations::get_translations(translations::load_language()), key);
}

QString badge_style(const QString& background)
{
    return QStringLiteral("QLabel { background-color: %1; color: white; font-weight: bold; font-size: 10px; "
                          "border-radius: 9px; padding: 0px 4px; }")
        .arg(background);
}

QString section_title_style() { return QStringLiteral("font-weight: bold; font-size: 16px; color: #495057;"); }

QLabel* placeholder_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #6c757d; font-style: italic; font-size: 14px; padding: 20px;"));
    return label;
}

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text)
{
    return dialog_seam::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

// A message line of a list: no check box, no data.
QListWidgetItem* plain_item(const QString& text)
{
    auto* item = new QListWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    return item;
}

// Opens a one-action context menu at the pointer; true when the action was chosen.
bool run_delete_menu(QListWidget* list, const QPoint& position, const QString& action_text)
{
    QMenu menu(list);
    menu.setStyleSheet(QStringLiteral("QMenu { background-color: white; color: #dc3545; border: 1px solid #dee2e6; }"
                                      "QMenu::item { padding: 6px 20px; }"
                                      "QMenu::item:selected { background-color: #f8d7da; color: #dc3545; }"));
    QAction* action = menu.addAction(action_text);
    bool chosen = false;
    QObject::connect(action, &QAction::triggered, &menu, [&chosen] { chosen = true; });
    menu.exec(list->viewport()->mapToGlobal(position));
    return chosen;
}

// ------------------------------------------------------------------
// Dialogs built elsewhere. Each is reached through exactly one of these
// functions, so connecting the real dialog is a one-line change here.

// Add-lens dialog for a new pair: AddLensDialog(main_window, porteur_name,
// previous_lens_data), run modally; nothing as previous data lets the dialog
// show its own example pair.
void open_add_lens(QWidget* main_window, qint64 wearer_id, const QString& porteur_name,
                   const std::optional<json_file::Json>& previous_lens_data)
{
    AddLensDialog dialog(main_window, porteur_name, previous_lens_data);
    dialog.wearer_id = wearer_id;
    dialog.exec();
}

// Side-by-side comparison of the ticked pairs:
// show_multi_comparison_modal(browser, lens_list, porteur_lens_rows).
void open_lens_comparison(QDialog* browser, QListWidget* lens_list, const std::vector<HistoryEntry>& rows)
{
    comparison_modal::show_multi_comparison_modal(browser, lens_list, rows);
}

// Documentation dialog of the current pair (notes, name, photos). It works
// on the browser: its current wearer and row, the loaded rows it updates
// after a save, refresh_list_widget() and display_lens_details().
void open_documentation(PorteursBrowser& browser)
{
    lens_documentation::show_comparison_modal(browser);
}

}  // namespace

std::vector<HistoryEntry> load_lens_rows(qint64 wearer_id)
{
    return record_store::RecordStore().entries_of_wearer(wearer_id);
}

namespace {

// The thumbnail column of one eye, or null when the pivot gives no picture.
// Errors are thrown to the caller, which skips the eye.
QWidget* topography_eye_column(const QString& eye, const QString& pivot_path, const QString& patient_name,
                               QWidget* parent)
{
    QString read_error;
    const auto pivot = json_file::read_json(pivot_path, &read_error);
    if (!pivot) throw std::runtime_error(read_error.toStdString());
    const json_file::Json& data = *pivot;
    if (!data.is_object() || !data.contains("points") || !data["points"].is_array() || data["points"].empty()) {
        log_info(QStringLiteral(" Pas de points dans ") + pivot_path);
        return nullptr;
    }
    const json_file::Json& points = data["points"];
    std::vector<double> x, y, z;
    x.reserve(points.size());
    y.reserve(points.size());
    z.reserve(points.size());
    for (const auto& point : points) {
        if (point.contains("x"))
            x.push_back(point.at("x").get<double>());
        else
            x.push_back(point.at("radius").get<double>() * std::cos(point.at("theta").get<double>()));
        if (point.contains("y"))
            y.push_back(point.at("y").get<double>());
        else
            y.push_back(point.at("radius").get<double>() * std::sin(point.at("theta").get<double>()));
    }
    const json_file::Json& first = points.front();
    const char* value_key = first.is_object() && first.contains("z")           ? "z"
                            : first.is_object() && first.contains("curvature") ? "curvature"
                                                                               : nullptr;
    if (!value_key) {
        log_info(QStringLiteral(" Format de points non reconnu dans ") + pivot_path);
        return nullptr;
    }
    for (const auto& point : points) z.push_back(point.at(value_key).get<double>());

    QString topograph_type = QStringLiteral("Unknown");
    if (data.contains("header") && data["header"].is_object() && data["header"].contains("topograph") &&
        data["header"]["topograph"].is_object() && data["header"]["topograph"].contains("name") &&
        data["header"]["topograph"]["name"].is_string())
        topograph_type = QString::fromStdString(data["header"]["topograph"]["name"].get<std::string>());

    const auto image = improved_topography_generator::generate_improved_topography_thumbnail(
        eye, x, y, z, QSize(200, 200), 100, topograph_type, patient_name);
    if (!image || !QFileInfo::exists(*image)) return nullptr;

    const QPixmap pixmap(*image);
    if (pixmap.isNull()) throw std::runtime_error("thumbnail cannot be loaded: " + image->toStdString());

    auto* column = new QWidget(parent);
    column->setFixedWidth(100);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* title = new QLabel(eye, column);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px; color: #495057;"));
    layout->addWidget(title);
    const QString image_path = *image;
    auto* picture = new PressableLabel([image_path, eye] { show_full_topography_image(image_path, eye); }, column);
    picture->setObjectName(QStringLiteral("topo_thumbnail_") + eye);
    picture->setFixedSize(80, 80);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(pixmap.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture->setCursor(Qt::PointingHandCursor);
    picture->setProperty("image_path", image_path);
    picture->setStyleSheet(QStringLiteral("QLabel { border-radius: 4px; } QLabel:hover { background-color: #f8f9fa; }"));
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    // Every display draws new thumbnails: each one goes with its label.
    QObject::connect(picture, &QObject::destroyed, [image_path] { QFile::remove(image_path); });
    return column;
}

}  // namespace

QWidget* create_simple_topography_widget(qint64 entry_id)
{
    QWidget* container = nullptr;
    try {
        record_store::RecordStore store;
        const std::optional<HistoryEntry> entry = store.entry(entry_id);
        if (!entry) {
            log_warning(QStringLiteral(" Aucune entrée trouvée pour ID ") + QString::number(entry_id));
            return nullptr;
        }
        PivotOwner owner;
        owner.wearer_id = entry->wearer_id;
        if (owner.wearer_id)
            for (const HistoryEntry& other : store.entries_of_wearer(*owner.wearer_id))
                owner.stored_paths << text(other.od.pivot_path) << text(other.os.pivot_path);
        // The wearer's reference; an entry saved without a wearer has only its name.
        owner.reference = entry->wearer_reference ? *entry->wearer_reference : text(entry->nom);
        QString patient = text(entry->nom);
        if (patient.isEmpty()) patient = QStringLiteral("Unknown");

        const NearestPivots pivots = entry_pivots(*entry, owner);
        if (pivots.od.isEmpty() && pivots.os.isEmpty()) return nullptr;
        const QString& od = pivots.od;
        const QString& os = pivots.os;

        container = new QWidget;
        container->setAttribute(Qt::WA_TranslucentBackground);
        container->setStyleSheet(QStringLiteral("background: transparent;"));
        container->setMaximumHeight(120);
        auto* outer = new QVBoxLayout(container);
        outer->setContentsMargins(0, 5, 0, 5);
        auto* row = new QHBoxLayout;
        row->setSpacing(30);
        row->addStretch();
        outer->addLayout(row);

        for (const auto& [eye, path] : {std::pair{QStringLiteral("OD"), od}, std::pair{QStringLiteral("OS"), os}}) {
            if (path.isEmpty()) continue;
            try {
                if (QWidget* column = topography_eye_column(eye, path, patient, container)) row->addWidget(column);
            } catch (const std::exception& e) {
                log_error(QStringLiteral(" Erreur génération topographie ") + eye + QStringLiteral(": ") +
                          error_text(e));
            }
        }
        row->addStretch();
        return container;
    } catch (const std::exception& e) {
        log_error(QStringLiteral(" Erreur création widget topographies: ") + error_text(e));
        delete container;
        return nullptr;
    }
}

QWidget* create_fluo_images_widget(qint64 entry_id)
{
    QWidget* container = nullptr;
    try {
        const std::vector<record_store::ImageRow> rows = record_store::RecordStore().images_of_entry(entry_id);
        if (rows.empty()) {
            log_warning(QStringLiteral(" Aucune photo trouvée pour entry_id=") + QString::number(entry_id));
            return nullptr;
        }
        // Grouped by type, types in order of first appearance.
        QStringList types;
        std::map<QString, QStringList> files;
        for (const record_store::ImageRow& row : rows) {
            const QString& path = row.path;
            if (path.isEmpty() || !QFileInfo::exists(path)) continue;
            const QString& type = row.image_type;
            if (!types.contains(type)) types << type;
            files[type] << path;
        }
        if (types.isEmpty()) {
            log_info(QStringLiteral(" Aucune photo valide trouvée"));
            return nullptr;
        }

        container = new QWidget;
        container->setAttribute(Qt::WA_TranslucentBackground);
        container->setStyleSheet(QStringLiteral("background: transparent;"));
        auto* strip = new QHBoxLayout(container);
        strip->setSpacing(15);
        strip->setContentsMargins(5, 5, 5, 5);
        strip->addStretch();
        for (const QString& type : types) {
            for (const QString& path : files[type]) {
                QWidget* column = nullptr;
                try {
                    const QPixmap pixmap(path);
                    if (pixmap.isNull()) throw std::runtime_error("cannot load " + path.toStdString());
                    column = new QWidget(container);
                    auto* layout = new QVBoxLayout(column);
                    layout->setContentsMargins(0, 0, 0, 0);
                    layout->setSpacing(3);
                    if (!type.isEmpty()) {
                        QString text;
                        QString background;
                        if (type.contains(QLatin1String("differential"), Qt::CaseInsensitive)) {
                            text = u8("🔄 ") + entry_images::type_label(type);
                            background = QStringLiteral("#dc2626");
                        } else if (type == QLatin1String("OD")) {
                            text = u8("👁️ OD");
                            background = QStringLiteral("#7b1fa2");
                        } else if (type == QLatin1String("OS")) {
                            text = u8("👁️ OS");
                            background = QStringLiteral("#1565c0");
                        } else {
                            text = u8("👁️ ") + entry_images::type_label(type);
                            background = QStringLiteral("#4a5568");
                        }
                        auto* badge = new QLabel(text, column);
                        badge->setObjectName(QStringLiteral("photo_badge"));
                        badge->setFixedHeight(18);
                        badge->setMinimumWidth(40);
                        badge->setMaximumWidth(55);
                        badge->setAlignment(Qt::AlignCenter);
                        badge->setStyleSheet(badge_style(background));
                        layout->addWidget(badge, 0, Qt::AlignHCenter);
                    }
                    const QString photo_name = QStringLiteral("Photo ") + type;
                    auto* picture =
                        new PressableLabel([path, photo_name] { show_full_topography_image(path, photo_name); }, column);
                    picture->setObjectName(QStringLiteral("photo_thumbnail"));
                    picture->setProperty("image_path", path);
                    picture->setFixedSize(120, 120);
                    picture->setAlignment(Qt::AlignCenter);
                    picture->setCursor(Qt::PointingHandCursor);
                    picture->setStyleSheet(QStringLiteral(
                        "QLabel { border: 2px solid #dee2e6; border-radius: 8px; background-color: #f8f9fa; }"
                        "QLabel:hover { border-color: #007bff; background-color: #e7f3ff; }"));
                    picture->setPixmap(pixmap.scaled(110, 110, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                    layout->addWidget(picture);
                    strip->addWidget(column);
                } catch (const std::exception& e) {
                    delete column;
                    log_error(QStringLiteral(" Erreur affichage photo ") + type + QStringLiteral(": ") + error_text(e));
                }
            }
        }
        strip->addStretch();
        return container;
    } catch (const std::exception& e) {
        log_error(QStringLiteral(" Erreur création widget photos: ") + error_text(e));
        delete container;
        return nullptr;
    }
}

void show_full_topography_image(const QString& image_path, const QString& eye_name)
{
    try {
        const QString word = saved_language_text(QStringLiteral("Topographie"));
        QDialog dialog(QApplication::activeWindow());
        dialog.setObjectName(QStringLiteral("full_topography_image"));
        dialog.setModal(true);
        dialog.setWindowTitle(word + QStringLiteral(" ") + eye_name + QStringLiteral(" - ") +
                              saved_language_text(QStringLiteral("Taille réelle")));
        auto* layout = new QVBoxLayout(&dialog);
        layout->setSpacing(10);
        auto* heading = new QLabel(u8("🌀 ") + word + QStringLiteral(" ") + eye_name, &dialog);
        heading->setAlignment(Qt::AlignCenter);
        heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px; color: #333;"));
        layout->addWidget(heading);
        auto* picture = new QLabel(&dialog);
        picture->setObjectName(QStringLiteral("full_image"));
        picture->setAlignment(Qt::AlignCenter);
        picture->setStyleSheet(QStringLiteral(
            "QLabel { border: 2px solid #dee2e6; border-radius: 8px; background-color: white; padding: 10px; }"));
        QPixmap pixmap(image_path);
        if (pixmap.isNull()) {
            picture->setText(u8("❌ ") + saved_language_text(QStringLiteral("Unable to load image")) +
                             QStringLiteral("\n") + image_path);
            dialog.resize(400, 300);
        } else {
            if (pixmap.width() > 600 || pixmap.height() > 600)
                pixmap = pixmap.scaled(600, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            picture->setPixmap(pixmap);
            dialog.resize(pixmap.width() + 50, pixmap.height() + 100);
        }
        layout->addWidget(picture);
        auto* close = new QPushButton(saved_language_text(QStringLiteral("Close")), &dialog);
        close->setStyleSheet(QStringLiteral("QPushButton { background-color: #6c757d; color: white; border: none; "
                                            "border-radius: 6px; padding: 8px 20px; }"
                                            "QPushButton:hover { background-color: #5a6268; }"));
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
        layout->addWidget(close, 0, Qt::AlignCenter);
        dialog.exec();
    } catch (const std::exception& e) {
        log_error(QStringLiteral(" Erreur ouverture image ") + eye_name + QStringLiteral(": ") + error_text(e));
    }
}

// ---------------------------------------------------------------- browser

PorteursBrowser::PorteursBrowser(QWidget* main_window, const QString& window_language)
    : QDialog(main_window), main_window_(main_window), table_(translations::get_translations(window_language))
{
    setObjectName(QStringLiteral("porteurs_browser"));
    setWindowTitle(saved_language_text(u8("👁️ Patients and Lenses")));
    setMinimumSize(1200, 750);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(saved_language_text(QStringLiteral("List of registered wearers")), this);
    heading->setObjectName(QStringLiteral("browser_heading"));
    heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
    layout->addWidget(heading);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(saved_language_text(u8("🔍 Search wearers by reference...")));
    search_->setStyleSheet(QStringLiteral("QLineEdit { font-size: 14px; padding: 8px; border: 1px solid #ced4da; "
                                          "border-radius: 8px; }"));
    layout->addWidget(search_);

    auto button = [this](const QString& key, const QString& style) {
        auto* b = new QPushButton(text(key), this);
        b->setStyleSheet(style);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    auto coloured = [](const char* background, const char* hover) {
        return QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 6px; "
                              "padding: 8px 16px; font-weight: bold; } QPushButton:hover { background-color: %2; }")
            .arg(QLatin1String(background), QLatin1String(hover));
    };

    compare_btn_ = button(QStringLiteral("Compare selected lenses"), coloured("#003580", "#00204d"));
    compare_btn_->hide();
    layout->addWidget(compare_btn_);

    auto* wearer_buttons = new QHBoxLayout;
    add_btn_ = button(u8("➕ Add a pair of lenses"), coloured("#4a919a", "#3b7d80"));
    details_btn_ = button(QStringLiteral("Wearer details"), coloured("#929291", "#7c7c7b"));
    add_btn_->hide();
    details_btn_->hide();
    wearer_buttons->addWidget(add_btn_);
    wearer_buttons->addWidget(details_btn_);
    layout->addLayout(wearer_buttons);

    auto* panes = new QHBoxLayout;
    wearer_list_ = new QListWidget(this);
    wearer_list_->setObjectName(QStringLiteral("wearer_list"));
    wearer_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    wearer_list_->setStyleSheet(QStringLiteral(
        "QListWidget { font-size: 16px; } QListWidget::item { background-color: #f8f9fa; padding: 4px; }"
        "QListWidget::item:selected { background-color: #1e4b92; color: white; }"));
    lens_list_ = new QListWidget(this);
    lens_list_->setObjectName(QStringLiteral("lens_list"));
    lens_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    lens_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    lens_list_->setStyleSheet(QStringLiteral(
        "QListWidget { font-size: 14px; } QListWidget::item { background-color: white; border: 1px solid #e0e0e0; }"
        "QListWidget::item:checked { background-color: #e8f4f4; }"
        "QListWidget::item:selected { background-color: #4a919a; color: white; }"));
    panes->addWidget(wearer_list_, 1);
    panes->addWidget(lens_list_, 1);
    panes->addWidget(build_details_pane(), 2);
    layout->addLayout(panes);

    show_lenses_btn_ = button(u8("Show lenses 👀"), coloured("#929291", "#7c7c7b"));
    show_lenses_btn_->hide();
    layout->addWidget(show_lenses_btn_);
    close_btn_ = button(QStringLiteral("Close"),
                        QStringLiteral("QPushButton { background-color: #e0e0e0; color: black; border: none; "
                                       "border-radius: 6px; padding: 8px 16px; }"));
    layout->addWidget(close_btn_);

    refresh_list_widget();

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { refresh_list_widget(t.trimmed()); });
    connect(wearer_list_, &QListWidget::itemClicked, this, [this] { display_lens_list_with_clear(); });
    connect(lens_list_, &QListWidget::itemClicked, this, [this] { display_lens_details(); });
    connect(lens_list_, &QListWidget::itemChanged, this, [this] { update_compare_multi_btn(); });
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] { on_comment_change(); });
    connect(wearer_list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { show_wearer_context_menu(p); });
    connect(lens_list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { show_lens_context_menu(p); });
    connect(compare_btn_, &QPushButton::clicked, this,
            [this] { open_lens_comparison(this, lens_list_, rows_); });
    connect(add_btn_, &QPushButton::clicked, this, [this] { on_add_lens(); });
    connect(details_btn_, &QPushButton::clicked, this, [this] { on_wearer_details(); });
    connect(show_lenses_btn_, &QPushButton::clicked, this, [this] { show_comparison_modal(); });
    connect(close_btn_, &QPushButton::clicked, this, &QDialog::accept);
}

QString PorteursBrowser::text(const QString& key, const QString& fallback) const
{
    return lookup(table_, key, fallback);
}

QWidget* PorteursBrowser::build_details_pane()
{
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("details_pane"));
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(400);

    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(15);
    layout->setContentsMargins(10, 10, 10, 10);
    auto title = [this, content](const QString& key) {
        auto* label = new QLabel(text(key), content);
        label->setStyleSheet(section_title_style());
        return label;
    };

    layout->addWidget(title(u8("📋 Référence Lentille")));
    details_ = new QTextEdit(content);
    details_->setObjectName(QStringLiteral("details_text"));
    details_->setReadOnly(true);
    details_->setMinimumHeight(200);
    details_->setMaximumHeight(250);
    details_->setStyleSheet(QStringLiteral("QTextEdit { background-color: white; border: 1px solid #dee2e6; "
                                           "border-radius: 6px; padding: 12px; }"));
    layout->addWidget(details_);

    layout->addWidget(title(u8("💬 Notes Patient")));
    notes_ = new QPlainTextEdit(content);
    notes_->setObjectName(QStringLiteral("notes_editor"));
    notes_->setMaximumHeight(80);
    notes_->setPlaceholderText(saved_language_text(u8("📝 User's Comment")));
    layout->addWidget(notes_);

    auto* topo_section = new QVBoxLayout;
    topo_section->setObjectName(QStringLiteral("topo_main_layout"));
    topo_section->addWidget(title(u8("🌍 Topographies")));
    topo_box_ = new QFrame(content);
    topo_box_->setObjectName(QStringLiteral("topo_box"));
    topo_box_->setStyleSheet(QStringLiteral("#topo_box { background-color: white; border: 1px solid #dee2e6; "
                                            "border-radius: 6px; }"));
    topo_layout_ = new QVBoxLayout(topo_box_);
    topo_section->addWidget(topo_box_);
    layout->addLayout(topo_section);
    clear_topographies();

    auto* fluo_section = new QVBoxLayout;
    fluo_section->setObjectName(QStringLiteral("fluo_main_layout"));
    fluo_section->addWidget(title(u8("🔬 Images Fluo")));
    auto* photo_box = new QFrame(content);
    photo_box->setObjectName(QStringLiteral("photo_box"));
    photo_box->setStyleSheet(QStringLiteral("#photo_box { background-color: white; border: 1px solid #dee2e6; "
                                            "border-radius: 6px; }"));
    auto* photo_layout = new QVBoxLayout(photo_box);
    photo_scroll_ = new QScrollArea(photo_box);
    photo_scroll_->setObjectName(QStringLiteral("photo_scroll"));
    photo_scroll_->setWidgetResizable(true);
    photo_scroll_->setMaximumHeight(250);
    photo_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    photo_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    photo_layout->addWidget(photo_scroll_);
    fluo_section->addWidget(photo_box);
    layout->addLayout(fluo_section);
    {
        auto* start = new QWidget;
        auto* start_layout = new QVBoxLayout(start);
        auto* label = placeholder_label(text(QStringLiteral("Aucune image fluo disponible")), start);
        label->setStyleSheet(QStringLiteral("color: #6c757d; font-style: italic;"));
        start_layout->addWidget(label);
        set_photo_content(start);
    }
    layout->addStretch();

    scroll->setWidget(content);
    return scroll;
}

void PorteursBrowser::set_notes_silently(const QString& value)
{
    const QSignalBlocker blocker(notes_);
    notes_->setPlainText(value);
}

void PorteursBrowser::set_photo_content(QWidget* content)
{
    delete photo_scroll_->takeWidget();
    photo_scroll_->setWidget(content);
}

std::optional<std::pair<qint64, QString>> PorteursBrowser::current_wearer() const
{
    QListWidgetItem* item = wearer_list_->currentItem();
    if (!item) return std::nullopt;
    const QVariant id = item->data(kWearerIdRole);
    if (!id.isValid()) return std::nullopt;
    return std::pair{id.toLongLong(), item->data(kWearerRefRole).toString()};
}

std::optional<int> PorteursBrowser::current_row_index() const
{
    QListWidgetItem* item = lens_list_->currentItem();
    if (!item) return std::nullopt;
    const QVariant index = item->data(kRowIndexRole);
    if (!index.isValid()) return std::nullopt;
    const int i = index.toInt();
    if (i < 0 || i >= static_cast<int>(rows_.size())) return std::nullopt;
    return i;
}

void PorteursBrowser::refresh_list_widget(const QString& filter_text)
{
    wearer_list_->clear();
    try {
        for (const auto& [id, reference] : record_store::RecordStore().find_wearers(filter_text)) {
            auto* item = new QListWidgetItem(wearer_item_text(id, reference));
            item->setData(kWearerIdRole, id);
            item->setData(kWearerRefRole, reference);
            item->setSizeHint(QSize(0, 50));
            wearer_list_->addItem(item);
        }
    } catch (const std::exception& e) {
        wearer_list_->clear();
        wearer_list_->addItem(plain_item(QStringLiteral("Erreur : ") + error_text(e)));
    }
}

void PorteursBrowser::display_lens_list_with_clear()
{
    clear_topographies();
    details_->clear();
    set_notes_silently(QString());
    display_lens_list();
}

void PorteursBrowser::display_lens_list()
{
    lens_list_->clear();
    details_->clear();
    set_notes_silently(QString());
    rows_.clear();
    show_lenses_btn_->hide();

    const auto wearer = current_wearer();
    if (!wearer) return;

    try {
        rows_ = load_lens_rows(wearer->first);
        if (rows_.empty()) {
            lens_list_->addItem(plain_item(text(QString::fromUtf8("Aucune lentille enregistrée pour ce porteur"),
                                                QString::fromUtf8("Aucune lentille enregistrée pour ce porteur."))));
        } else {
            for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
                const HistoryEntry& row = rows_[i];
                if (is_empty_eye(row, true) && is_empty_eye(row, false)) continue;
                auto* item = new QListWidgetItem(lens_item_text(row));
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
                item->setData(kRowIndexRole, i);
                item->setSizeHint(QSize(0, 65));
                lens_list_->addItem(item);
            }
            lens_list_->clearSelection();
        }
    } catch (const std::exception& e) {
        rows_.clear();
        lens_list_->clear();
        lens_list_->addItem(plain_item(QStringLiteral("Erreur lors du chargement : ") + error_text(e)));
    }
    add_btn_->show();
    details_btn_->show();
    lens_list_->selectionModel()->clear();
}

void PorteursBrowser::update_compare_multi_btn()
{
    int checked = 0;
    for (int i = 0; i < lens_list_->count(); ++i)
        if (lens_list_->item(i)->checkState() == Qt::Checked) ++checked;
    compare_btn_->setVisible(checked >= 2);
}

void PorteursBrowser::on_add_lens()
{
    const auto wearer = current_wearer();
    if (!wearer) return;
    std::optional<json_file::Json> previous;
    if (const auto index = current_row_index()) previous = build_previous_lens_data(rows_[*index]);
    open_add_lens(main_window_, wearer->first, wearer->second, previous);
    display_lens_list();
}

void PorteursBrowser::on_wearer_details()
{
    const auto wearer = current_wearer();
    if (!wearer) return;
    const QString reference = wearer->second.trimmed();
    try {
        const auto found = record_store::RecordStore().find_wearer(reference);
        if (!found) {
            log_debug(QStringLiteral("No wearer found with reference: ") + reference);
            return;
        }
        wearers_details::WearerDetailsDialog dialog(found->id, reference, this);
        dialog.exec();
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Error retrieving wearer details: ") + error_text(e));
    }
}

void PorteursBrowser::display_lens_details()
{
    const auto index = current_row_index();
    if (!index) {
        details_->clear();
        set_notes_silently(QString());
        show_lenses_btn_->hide();
        return;
    }
    const HistoryEntry& row = rows_[*index];
    details_->setPlainText(lens_details_text(row, table_));
    set_notes_silently(record_store::text(row.comment));
    const qint64 entry_id = row.id;

    while (QLayoutItem* item = topo_layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (QWidget* topographies = create_simple_topography_widget(entry_id)) {
        topographies->setObjectName(QStringLiteral("topo_container"));
        topographies->setMaximumHeight(150);
        topographies->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        topographies->setParent(topo_box_);
        topo_layout_->addWidget(topographies);
    } else {
        auto* label = placeholder_label(text(QStringLiteral("Aucune topographie\ndisponible")), topo_box_);
        label->setObjectName(QStringLiteral("topo_placeholder"));
        topo_layout_->addWidget(label);
    }

    if (QWidget* photos = create_fluo_images_widget(entry_id)) {
        set_photo_content(photos);
    } else {
        auto* holder = new QWidget;
        auto* holder_layout = new QVBoxLayout(holder);
        auto* label = placeholder_label(text(QStringLiteral("Aucune image disponible")), holder);
        label->setObjectName(QStringLiteral("photo_placeholder"));
        holder_layout->addWidget(label);
        set_photo_content(holder);
    }
    show_lenses_btn_->show();
}

void PorteursBrowser::clear_topographies()
{
    while (QLayoutItem* item = topo_layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* label = placeholder_label(text(QStringLiteral("Sélectionnez une lentille pour voir les topographies")),
                                    topo_box_);
    label->setObjectName(QStringLiteral("topo_placeholder"));
    topo_layout_->addWidget(label);
}

void PorteursBrowser::on_comment_change()
{
    const auto index = current_row_index();
    if (!index) return;
    const QString comment = notes_->toPlainText();
    const qint64 entry_id = rows_[*index].id;
    try {
        record_store::RecordStore().update_comment(entry_id, comment);
        rows_[*index].comment = comment;
        log_debug(u8("✅ Commentaire enregistré pour l'entrée ") + QString::number(entry_id));
    } catch (const std::exception& e) {
        log_error(QStringLiteral(" Erreur sauvegarde commentaire : ") + error_text(e));
    }
}

void PorteursBrowser::show_wearer_context_menu(const QPoint& position)
{
    QListWidgetItem* item = wearer_list_->itemAt(position);
    if (!item) return;
    // Read before the menu runs its own event loop.
    const QVariant id = item->data(kWearerIdRole);
    const QString reference = item->data(kWearerRefRole).toString();
    if (!run_delete_menu(wearer_list_, position, text(u8("🗑️ Supprimer ce porteur")))) return;
    if (!id.isValid()) return;
    const QString question = text(QStringLiteral("Voulez-vous vraiment supprimer le porteur")) + u8(" « ") +
                             reference + u8(" » ?") + QStringLiteral("\n\n") +
                             text(u8("⚠️ Cette action supprimera également toutes les lentilles associées et leurs "
                                     "données (topographies, photos, etc.)."));
    if (ask(this, text(QStringLiteral("Confirmer la suppression")), question) != QMessageBox::Yes) return;
    delete_wearer_and_data(id.toLongLong(), reference);
}

void PorteursBrowser::delete_wearer_and_data(qint64 wearer_id, const QString& wearer_ref)
{
    try {
        const int entries = record_store::RecordStore().delete_wearer(wearer_id);
        log_debug(u8("✅ Porteur ") + wearer_ref + QStringLiteral(" (ID:") + QString::number(wearer_id) +
                  u8(") supprimé avec ") + QString::number(entries) + u8(" entrées"));
        dialog_seam::information(this, text(u8("Suppression réussie")),
                                 text(u8("Le porteur a été supprimé avec succès.")));
    } catch (const std::exception& e) {
        log_error(QStringLiteral(" Erreur suppression porteur: ") + record_store::failure_text(e));
        dialog_seam::warning(this, text(QStringLiteral("Erreur")),
                             text(QStringLiteral("Erreur lors de la suppression:")) + QStringLiteral(" ") +
                                 record_store::failure_text(e));
    }
    refresh_list_widget();
    lens_list_->clear();
    rows_.clear();
    details_->clear();
    set_notes_silently(QString());
    show_lenses_btn_->hide();
    clear_topographies();
}

void PorteursBrowser::show_lens_context_menu(const QPoint& position)
{
    QListWidgetItem* item = lens_list_->itemAt(position);
    if (!item) return;
    const QVariant index = item->data(kRowIndexRole);
    if (!index.isValid()) return;
    const int i = index.toInt();
    if (i < 0 || i >= static_cast<int>(rows_.size())) return;
    const qint64 entry_id = rows_[i].id;
    const QString date = record_store::text(rows_[i].date);
    if (!run_delete_menu(lens_list_, position, text(u8("🗑️ Supprimer cette paire de lentilles")))) return;
    const QString question = text(QStringLiteral("Voulez-vous vraiment supprimer cette paire de lentilles")) +
                             QStringLiteral(" (") + date + QStringLiteral(") ?") + QStringLiteral("\n\n") +
                             text(u8("⚠️ Les données associées (topographies, pivots, photos) seront également "
                                     "supprimées."));
    if (ask(this, text(QStringLiteral("Confirmer la suppression")), question) != QMessageBox::Yes) return;
    delete_lens_entry(entry_id, date);
}

void PorteursBrowser::delete_lens_entry(qint64 entry_id, const QString& date)
{
    try {
        record_store::RecordStore().delete_entry(entry_id);
        log_debug(u8("✅ Paire de lentilles ") + QString::number(entry_id) + QStringLiteral(" (") + date +
                  u8(") supprimée"));
    } catch (const std::exception& e) {
        log_error(QStringLiteral(" Erreur suppression lentilles: ") + record_store::failure_text(e));
        dialog_seam::warning(this, text(QStringLiteral("Erreur")),
                             text(QStringLiteral("Erreur lors de la suppression:")) + QStringLiteral(" ") +
                                 record_store::failure_text(e));
        return;
    }
    dialog_seam::information(this, text(u8("Suppression réussie")),
                             text(u8("La paire de lentilles a été supprimée avec succès.")));
    display_lens_list();
    clear_topographies();
}

void PorteursBrowser::show_comparison_modal()
{
    if (!current_row_index()) return;
    open_documentation(*this);
}

void show_porteurs_modal(QWidget* main_window, const QString& window_language)
{
    PorteursBrowser browser(main_window, window_language);
    browser.exec();
}

}  // namespace modal_porteur
