/*
 * Finds topography exports under a folder and lets the user import them one at a time. A scan runs
 * on its own thread and sends back a list of groups; each group becomes a table row with an import
 * button and a box for correcting the eye. Importing a row reads the group's file or folder, then
 * emits the result as a map, which show_auto_import_dialog() passes on to the controller. The type
 * filter hides rows without removing them, so row numbers stay valid for the handlers that
 * captured them. Texts are looked up in the stored language each time they are set.
 */
#include "ui/topography/auto_import_dialog.h"

#include "services/topography/simple_topography_importer.h"
#include "ui/topography/topography_controller.h"
#include "topographes/topographer_registry.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/database.h"
#include "utils/progress_lines.h"
#include "utils/translations.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <map>

namespace auto_import_dialog {

namespace {

using progress_lines::say;

// The order is the table's column order. The header texts in _update_table_headers() and the
// column count of 7 given to the table must follow it, or cells land under the wrong titles.
enum Column { kPatient, kEye, kType, kDate, kFiles, kActions, kModifyEye };

// The item has no owner until setItem() hands it to the table, so each result must be placed in a
// cell.
QTableWidgetItem* centred(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

// Used when a row is first filled and again when its eye box changes, so both give the same look.
// Any text other than exactly "OD" takes the left eye's colour. lighter(115) raises the grey's
// brightness by 15%, from 192 to about 220.
void paint_eye(QTableWidgetItem* item, const QString& eye)
{
    item->setText(QStringLiteral("👁️ ") + eye);
    item->setForeground(QColor(eye == QLatin1String("OD") ? theme::kImportRightEye : theme::kImportLeftEye));
    item->setBackground(QColor(theme::kImportEyeFill).lighter(115));
}

}  // namespace

// Looks the key up in the stored language, read afresh on each call. Only "zh" and "en" use a
// table; in any other language, or when the table is empty or lacks the key, the fallback is
// returned, or the key itself if the fallback is empty. A key is therefore also text the user may
// see, which is why some keys are whole French sentences.
QString translate_text(const QString& key, const QString& fallback)
{
    const QString lang = translations::load_language();
    if (lang == QLatin1String("zh") || lang == QLatin1String("en")) {
        const translations::Table& table = translations::get_translations(lang);
        if (!table.isEmpty()) {
            if (table.contains(key)) return table.value(key);
            return fallback.isEmpty() ? key : fallback;
        }
    }
    return fallback.isEmpty() ? key : fallback;
}

// The folder passed in is only a suggestion: _get_monitoring_folder() prefers the saved import
// path when that is an existing folder. The widgets are built without texts, which
// update_language() fills in near the end.
AutoImportTopographyDialog::AutoImportTopographyDialog(QWidget* parent, const QString& folder)
    : QDialog(parent), parent_window(parent), default_folder(_get_monitoring_folder(folder))
{
    setMinimumSize(900, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    title_label_ = new QLabel(this);
    QFont title_font = title_label_->font();
    title_font.setPointSize(18);
    title_font.setBold(true);
    title_label_->setFont(title_font);
    title_label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label_);
    subtitle_label_ = new QLabel(this);
    subtitle_label_->setAlignment(Qt::AlignCenter);
    subtitle_label_->setStyleSheet(theme::style("color: @text_grey; font-size: 13px;"));
    layout->addWidget(subtitle_label_);

    auto* folder_row = new QHBoxLayout;
    folder_row->setSpacing(10);
    folder_input = new QLineEdit(default_folder, this);
    folder_input->setStyleSheet(theme::style(
        "QLineEdit { padding: 10px; border: 2px solid @panel_border; border-radius: 8px; font-size: 13px; }"
        "QLineEdit:focus { border-color: @accent; }"));
    browse_button = new QPushButton(this);
    browse_button->setStyleSheet(theme::style(
        "QPushButton { background-color: @panel_hover; border-radius: 8px; font-size: 13px; font-weight: 500;"
        " padding: 10px 16px; }"
        "QPushButton:hover { background-color: @panel_hover_dark; }"));
    scan_button = new QPushButton(this);
    scan_button->setStyleSheet(theme::style(
        "QPushButton { background-color: @brand; color: white; border-radius: 8px; font-size: 13px; font-weight: 600; "
        "padding: 10px 16px; } QPushButton:hover { background-color: @brand_hover; }"));
    folder_row->addWidget(folder_input, 1);
    folder_row->addWidget(browse_button);
    folder_row->addWidget(scan_button);
    layout->addLayout(folder_row);

    progress_bar = new QProgressBar(this);
    progress_bar->setVisible(false);
    progress_bar->setFixedHeight(25);
    progress_bar->setAlignment(Qt::AlignCenter);
    progress_bar->setStyleSheet(theme::style(
        "QProgressBar { border: 2px solid @panel_border; border-radius: 8px; text-align: center; }"
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
        " stop:0 @accent, stop:1 @accent_dark); }"));
    layout->addWidget(progress_bar);

    auto* filter_row = new QHBoxLayout;
    filter_label_ = new QLabel(this);
    type_filter = new QComboBox(this);
    filter_row->addWidget(filter_label_);
    filter_row->addWidget(type_filter);
    filter_row->addStretch();
    layout->addLayout(filter_row);

    // Seven columns, one for each value of Column.
    table = new QTableWidget(0, 7, this);
    table->setStyleSheet(theme::style(
        "QTableWidget { border: 2px solid @panel_border; border-radius: 8px; background-color: white;"
        " gridline-color: @panel_shade; }"
        "QHeaderView::section { background-color: @panel_fill; border: none; border-bottom: 2px solid @panel_border; "
        "font-size: 13px; font-weight: 600; padding: 6px; }"));
    table->verticalHeader()->setDefaultSectionSize(50);
    table->verticalHeader()->setVisible(false);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(kPatient, QHeaderView::Stretch);
    // These columns fit their contents and the patient column takes the remaining width. The last
    // two hold widgets rather than text, so they get fixed widths below.
    for (int c : {kEye, kType, kDate, kFiles}) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(kActions, QHeaderView::Fixed);
    header->setSectionResizeMode(kModifyEye, QHeaderView::Fixed);
    table->setColumnWidth(kActions, 90);
    table->setColumnWidth(kModifyEye, 100);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Cells can't be typed into; the eye is changed through the box in the last column, which
    // keeps the cell's text and colours in step.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table, 1);

    stats_label = new QLabel(this);
    stats_label->setAlignment(Qt::AlignCenter);
    stats_label->setStyleSheet(theme::style(
        "background-color: @panel_fill; font-size: 12px; color: @panel_text_muted; padding: 8px;"));
    layout->addWidget(stats_label);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    close_button = new QPushButton(this);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);

    connect(browse_button, &QPushButton::clicked, this, [this] { browse_folder(); });
    connect(scan_button, &QPushButton::clicked, this, [this] { start_scan(); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    connect(type_filter, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { filter_table(); });

    // Must come after every widget is created, since it sets the text of nearly all of them and
    // fills the type filter.
    update_language(translations::load_language());
    // The short delay lets the constructor return and the window appear before the scan begins.
    // With this as the timer's context, the call is dropped if the dialog is destroyed first.
    if (QFileInfo(default_folder).isDir()) QTimer::singleShot(100, this, [this] { auto_start_scan(); });
}

AutoImportTopographyDialog::~AutoImportTopographyDialog()
{
    // Let every running scan end before its thread object goes away; its
    // results are no longer wanted.
    for (TopographyScannerThread* scanner : running_) {
        // Also cuts the handler that removes a scanner from running_ and calls deleteLater() on
        // it, so the delete below is the only release.
        disconnect(scanner, nullptr, this, nullptr);
        // Blocks until the scan ends, so destroying the dialog during a long scan takes as long as
        // the scan still needs. A thread that has already ended returns at once.
        scanner->wait();
        delete scanner;
    }
}

// Picks the first folder: the saved import path if it still exists, else the given one, else
// Desktop under the user's home. The fallback is not checked for existence, so callers test it
// before scanning. A database exception is logged and leads to the fallback too, so the dialog
// still opens.
QString AutoImportTopographyDialog::_get_monitoring_folder(const QString& given)
{
    const QString fallback = given.isEmpty() ? QDir::home().filePath(QStringLiteral("Desktop")) : given;
    try {
        const QString saved = database::get_account_settings().value(QStringLiteral("import_path")).toString();
        if (!saved.isEmpty() && QFileInfo(saved).isDir()) {
            say(QStringLiteral("📁 Utilisation du chemin de surveillance: ") + saved);
            return saved;
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Lecture du chemin de surveillance impossible: ") + QString::fromUtf8(e.what()));
    }
    say(QStringLiteral("📁 Utilisation du chemin par défaut: ") + fallback);
    return fallback;
}

// Saving takes the account number and the path together, so the current number is read first and
// written back unchanged. A failure is only logged: the chosen folder stays in the field and can
// be scanned, but may not be remembered.
void AutoImportTopographyDialog::_save_monitoring_folder(const QString& folder)
{
    try {
        const QVariantMap settings = database::get_account_settings();
        database::save_account_settings(settings.value(QStringLiteral("account_number")), folder);
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur sauvegarde chemin surveillance: ") + QString::fromUtf8(e.what()));
    }
}

// Starts from the folder in the field, or the default one if the field is empty. Cancelling
// returns an empty path and changes nothing. A chosen folder is saved for next time, but the scan
// waits for the scan button.
void AutoImportTopographyDialog::browse_folder()
{
    const QString start = folder_input->text().isEmpty() ? default_folder : folder_input->text();
    const QString chosen =
        dialog_seam::get_existing_directory(this, translate_text(QStringLiteral("Select topography folder")), start);
    if (chosen.isEmpty()) return;
    folder_input->setText(chosen);
    _save_monitoring_folder(chosen);
}

// Checks the folder again because the field may have changed during the delay. A bad folder is
// passed over silently here, whereas start_scan() would show a warning the user did not ask for.
void AutoImportTopographyDialog::auto_start_scan()
{
    if (QFileInfo(folder_input->text()).isDir()) start_scan();
}

// Refuses an empty or missing folder before touching the current results. Otherwise it clears the
// table and the list, shows the progress bar and starts a new thread; results come back through
// scan_finished().
void AutoImportTopographyDialog::start_scan()
{
    const QString folder = folder_input->text();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        dialog_seam::warning(this, translate_text(QStringLiteral("Error")),
                             translate_text(QStringLiteral("Please select a valid folder")));
        return;
    }
    table->setRowCount(0);
    topographies.clear();
    progress_bar->setValue(0);
    progress_bar->setVisible(true);
    // Created without a parent, so running_ is what keeps track of it. The list can hold several
    // scans, while scanner_thread points to the one started last.
    auto* scanner = new TopographyScannerThread(folder);
    running_.append(scanner);
    scanner_thread = scanner;
    connect(scanner, &TopographyScannerThread::progress, this, &AutoImportTopographyDialog::update_progress);
    // This is the scanner's own signal, which carries the list of groups. The QThread signal of
    // the same name, connected next, tells that the thread itself has ended.
    connect(scanner, &TopographyScannerThread::finished, this, &AutoImportTopographyDialog::scan_finished);
    // The thread object is released only once its run has ended.
    connect(scanner, &QThread::finished, this, [this, scanner] {
        // Taken out of the list before it is released, so the destructor can't wait on or delete
        // it a second time.
        running_.removeAll(scanner);
        scanner->deleteLater();
    });
    scanner->start();
}

// Turns the count into a whole percentage, rounding down: 3 of 8 gives 37.5, shown as 37. A total
// of zero leaves the bar as it was and avoids a division by zero.
void AutoImportTopographyDialog::update_progress(int current, int total)
{
    if (total > 0) progress_bar->setValue(int(double(current) / total * 100));
}

// Keeps the list for update_stats(), which counts from it rather than from the table. An empty
// result gets its own message in place of the count.
void AutoImportTopographyDialog::scan_finished(const QList<ScannedTopography>& list)
{
    progress_bar->setVisible(false);
    topographies = list;
    if (list.isEmpty()) {
        table->setRowCount(0);
        stats_label->setText(translate_text(QStringLiteral("No topographies found")));
        return;
    }
    populate_table(list);
    update_stats();
}

// Rebuilds the table from the list, one row per group in list order. The filter is applied last so
// that new rows obey the type already chosen.
void AutoImportTopographyDialog::populate_table(const QList<ScannedTopography>& list)
{
    // Going to zero first deletes the old rows' items, buttons and eye boxes, so no handler tied
    // to an earlier list remains.
    table->setRowCount(0);
    table->setRowCount(list.size());
    for (int row = 0; row < list.size(); ++row) {
        const ScannedTopography& g = list[row];
        auto* patient = new QTableWidgetItem(g.patient);
        patient->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
        table->setItem(row, kPatient, patient);
        auto* eye = centred(QString());
        paint_eye(eye, g.eye);
        table->setItem(row, kEye, eye);
        table->setItem(row, kType, centred(QStringLiteral("🔬 ") + g.type));
        // A MYAH export without a capture date shows an empty date.
        table->setItem(row, kDate, centred(g.date ? g.date->toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QString()));
        table->setItem(row, kFiles,
                       centred(QString::number(g.files.size()) + " " + translate_text(QStringLiteral("files"))));

        auto* button = new QPushButton(QStringLiteral("📥"));
        button->setToolTip(translate_text(QStringLiteral("Import this topography")));
        button->setMinimumWidth(30);
        button->setMaximumWidth(40);
        button->setStyleSheet(theme::style(
            "QPushButton { background-color: @button_success; color: white; font-size: 14px; font-weight: 600;"
            " border-radius: 4px; }"
            "QPushButton:hover { background-color: @button_success_hover; }"));
        // The group is copied into the handler, so the button doesn't depend on the list staying
        // alive. The row number is kept to find the eye box at click time; sorting the table or
        // removing single rows would make it point to another patient's box.
        connect(button, &QPushButton::clicked, this, [this, g, row] { import_topography(g, row); });
        table->setCellWidget(row, kActions, button);

        auto* eye_box = new QComboBox;
        eye_box->addItems({QStringLiteral("OD"), QStringLiteral("OS")});
        // Set before the signal is connected, so filling the box doesn't repaint the eye cell. A
        // value that is not in the box leaves it on its first entry, "OD".
        eye_box->setCurrentText(g.eye);
        connect(eye_box, &QComboBox::currentTextChanged, this,
                [this, row](const QString& text) { _update_eye_for_row(row, text); });
        table->setCellWidget(row, kModifyEye, eye_box);
    }
    filter_table();
}

// Changes only what the cell shows. The group keeps its scanned eye, and import_topography() reads
// the user's choice from the box.
void AutoImportTopographyDialog::_update_eye_for_row(int row, const QString& eye)
{
    if (QTableWidgetItem* item = table->item(row, kEye)) paint_eye(item, eye);
}

// Index 0 is the "All" entry and -1 means no entry, so both show every row. Otherwise a row stays
// if its type cell contains the chosen text; an exact comparison would fail because the cell's
// text begins with an icon. Hidden rows still count in the statistics.
void AutoImportTopographyDialog::filter_table()
{
    const bool all = type_filter->currentIndex() <= 0;
    const QString wanted = type_filter->currentText();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* type = table->item(row, kType);
        table->setRowHidden(row, !all && !(type && type->text().contains(wanted)));
    }
}

// Shows the total and, unless it is zero, a count per type. For types A, B, A the line ends with
// "(A: 2 | B: 1)".
void AutoImportTopographyDialog::update_stats()
{
    QString text = QStringLiteral("📊 ") + QString::number(topographies.size()) + " " +
                   translate_text(QStringLiteral("topographies found"));
    if (!topographies.isEmpty()) {
        // The map sorts its keys, so this list keeps the order in which types were first met. A
        // type is added before its first count, while the map doesn't have it yet.
        QStringList order;
        std::map<QString, int> counts;
        for (const auto& g : topographies) {
            if (!counts.count(g.type)) order << g.type;
            ++counts[g.type];
        }
        QStringList parts;
        for (const QString& t : order) parts << t + ": " + QString::number(counts[t]);
        text += " (" + parts.join(" | ") + ")";
    }
    stats_label->setText(text);
}

// Imports one group with the eye currently chosen in its row; a negative row means the group's own
// eye is used. Success emits topography_imported and then shows a message. A refused import and an
// exception each show a message and emit nothing unless the signal had already gone out.
void AutoImportTopographyDialog::import_topography(const ScannedTopography& group, int row)
{
    try {
        QString eye = group.eye;
        if (row >= 0)
            if (auto* box = qobject_cast<QComboBox*>(table->cellWidget(row, kModifyEye))) eye = box->currentText();
        // Some devices are imported as a whole folder, others from a single file. An unknown type
        // counts as the second kind and uses the group's first file, or an empty path if it has
        // none.
        const auto* device = topographer_registry::find_by_name(group.type);
        const QString path = device && device->scan.imports_folder
                                 ? group.folder
                                 : (group.files.isEmpty() ? QString() : group.files.first());
        // Stays empty unless the importer gives a reason for refusing, and the reason is added to
        // the message only when there is one.
        std::optional<reader_refusal::Reason> why;
        const auto result = simple_topography_importer::import_topography_simple(path, eye, group.patient, &why);
        if (!result || !result->success) {
            QString text = translate_text(QStringLiteral("Unable to import this topography"));
            // In this dialog's language, as its own texts.
            if (why) text += "\n\n" + why->text(translations::load_language());
            dialog_seam::warning(this, translate_text(QStringLiteral("Error")), text);
            return;
        }
        // The eye in the result wins over the one chosen in the row. A difference is logged, and
        // the success message names the eye actually used.
        const QString final_eye = result->eye;
        if (final_eye != eye)
            say(QStringLiteral("⚠️ [AUTO-IMPORT] Œil détecté (%1) ≠ œil sélectionné (%2)").arg(final_eye, eye));
        // The result's JSON is written to text and parsed again by Qt to get the QVariantMap the
        // signal carries. Its keys are the ones apply_import_to_controller() looks up.
        const QByteArray text = QByteArray::fromStdString(result->to_json().dump());
        // Sent before the message box, so a directly connected receiver has the import before the
        // user closes the message.
        emit topography_imported(path, final_eye, QJsonDocument::fromJson(text).object().toVariantMap());
        dialog_seam::information(this, translate_text(QStringLiteral("Import successful")),
                                 translate_text(QStringLiteral("Topography")) + " " + group.type + " " +
                                     translate_text(QStringLiteral("imported successfully for")) + " " +
                                     group.patient + " (" + final_eye + ")");
    } catch (const std::exception& e) {
        dialog_seam::critical(this, translate_text(QStringLiteral("Error")),
                              translate_text(QStringLiteral("Error during import")) + ": " +
                                  QString::fromUtf8(e.what()));
    }
}

// The argument is ignored: texts come from the stored language, so a new language must be stored
// before this is called. It can be called again at any time while the dialog is open.
void AutoImportTopographyDialog::update_language(const QString&)
{
    try {
        _update_ui_texts();
        _update_table_headers();
        _update_type_filter();
        update_stats();
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur mise à jour langue modal: ") + QString::fromUtf8(e.what()));
    }
}

void AutoImportTopographyDialog::_update_ui_texts()
{
    setWindowTitle(translate_text(QStringLiteral("📥 Import Automatique de Topographies")));
    title_label_->setText(translate_text(QStringLiteral("🔍 Scanner de Topographies")));
    subtitle_label_->setText(
        translate_text(QStringLiteral("Sélectionnez un dossier pour scanner automatiquement toutes les topographies")));
    folder_input->setPlaceholderText(translate_text(QStringLiteral("Chemin du dossier à scanner...")));
    browse_button->setText(translate_text(QStringLiteral("Browse")));
    scan_button->setText(translate_text(QStringLiteral("Scan Topographies")));
    close_button->setText(translate_text(QStringLiteral("Close")));
    filter_label_->setText(translate_text(QStringLiteral("Filter by type:")));
}

// The names must stay in the order of Column, since labels are assigned by position.
void AutoImportTopographyDialog::_update_table_headers()
{
    QStringList headers;
    for (const char* h : {"Patient", "Eye", "Type", "Date", "Files", "Actions", "Modify Eye"})
        headers << translate_text(QString::fromLatin1(h));
    table->setHorizontalHeaderLabels(headers);
}

// Refills the filter in the current language and restores the earlier choice by its text. If that
// text is gone, as when "All" is now worded differently, the first entry is chosen.
void AutoImportTopographyDialog::_update_type_filter()
{
    const QString previous = type_filter->currentText();
    // Holds back the box's signals until the method returns; otherwise clearing and refilling
    // would run filter_table() on half-filled contents.
    QSignalBlocker block(type_filter);
    type_filter->clear();
    // "All" must stay first, because filter_table() recognises it by its index and not by its
    // translated text. The other entries must appear within the type names the scanner reports, or
    // choosing them hides every row.
    for (const char* entry : {"All", "TMS-4", "Medmont", "Pentacam", "Phoenix"})
        type_filter->addItem(translate_text(QString::fromLatin1(entry)));
    const int again = type_filter->findText(previous);
    type_filter->setCurrentIndex(again >= 0 ? again : 0);
}

// Unpacks the map into the controller's arguments; a null controller makes this do nothing. A key
// missing from the map gives an empty value, except that an empty patient name becomes "Unknown".
void apply_import_to_controller(::TopographyController* controller, const QString& eye, const QVariantMap& result)
{
    if (!controller) return;
    const QString name = result.value(QStringLiteral("patient_name")).toString();
    controller->publish_import(eye, result.value(QStringLiteral("pivot_path")).toString(),
                               result.value(QStringLiteral("topograph_type")).toString(),
                               result.value(QStringLiteral("image_path")).toString(),
                               models::KeratometryRecord::from_map(result.value(QStringLiteral("keratometry")).toMap()),
                               name.isEmpty() ? QStringLiteral("Unknown") : name);
}

// Runs the dialog modally and returns once it is closed; its destructor then waits for any scan
// still running. Without a controller, imports still show their messages but are passed to nobody.
void show_auto_import_dialog(QWidget* parent, const QString& default_folder, ::TopographyController* controller)
{
    AutoImportTopographyDialog dialog(parent, default_folder);
    if (controller) {
        // The guarded pointer turns null if the controller is destroyed while the dialog is open,
        // and apply_import_to_controller() then ignores the import.
        QPointer<::TopographyController> target = controller;
        QObject::connect(&dialog, &AutoImportTopographyDialog::topography_imported, &dialog,
                         [target](const QString&, const QString& eye, const QVariantMap& result) {
                             apply_import_to_controller(target.data(), eye, result);
                         });
    }
    dialog.update_language(translations::load_language());
    dialog.exec();
}

}  // namespace auto_import_dialog
