/*
 * Guides the user through a differential topography for one eye: import a baseline, import a
 * follow-up, compare them and show the figures. integrate_differential_system puts one shared
 * DifferentialFlows behind the lens dialog's hooks, and the search in find_baseline_pivot_file
 * decides which of the two imports the choice dialog offers. Both imports pick a file, run the
 * manager on a worker while WorkingIndication holds the choice dialog still, then write to the
 * image slot back on the GUI thread. A baseline has to be findable before a follow-up can be
 * compared. Results travel as Json and are read through small helpers that turn missing or
 * mistyped fields into empty text or zero.
 */
#include "ui/topography/differential_topography_core_flows.h"

#include "topographes/standard_pivot.h"
#include "ui/dialog_seam.h"
#include "ui/theme.h"
#include "utils/background_task.h"
#include "utils/helpers.h"
#include "utils/json_file.h"
#include "utils/number_format.h"
#include "utils/pivot_manager.h"
#include "utils/progress_lines.h"
#include "utils/translations.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <iostream>

namespace differential_topography_core {

namespace {

using helpers::u8;
// The keys are decoded as UTF-8 because some hold characters outside ASCII, such as the arrow in
// the "Import first a baseline topography" text; a Latin-1 reading would no longer match the
// table's key.
QString t(const char* key) { return get_translated_text(QString::fromUtf8(key)); }
// The key's text and what joins it to a value, in the language the texts speak.
QString label(const char* key) { return t(key) + translations::label_separator(translated_text_language()); }

using progress_lines::say;

// An absent key, a non-string value and a map that is no object all give an empty string, which
// names_file then refuses, so callers can chain the two without further tests.
QString text_of(const Json& map, const char* key)
{
    // The contains test must come before the index: reading a missing key of a const Json object
    // is undefined, not an empty value.
    if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return QString();
    return QString::fromStdString(map[key].get<std::string>());
}

// A folder, a blank path or a file since deleted gives false. A relative path is resolved against
// the process's current directory.
bool names_file(const QString& path) { return !path.trimmed().isEmpty() && QFileInfo(path).isFile(); }

// A statistic as a number; missing (or not a number) counts as 0.
double statistic(const Json& statistics, const char* key)
{
    // The type is tested before get<double>(), which throws on a string or null and would turn a
    // finished analysis into an error message.
    if (!statistics.is_object() || !statistics.contains(key) || !statistics[key].is_number()) return 0.0;
    return statistics[key].get<double>();
}

// Unlike statistic(), this keeps a count that was stored as text and passes it on unchanged. A
// missing key, null or a boolean gives "0".
QString count_text(const Json& statistics, const char* key)
{
    if (!statistics.is_object() || !statistics.contains(key)) return QStringLiteral("0");
    const Json& value = statistics[key];
    // Integers are tested first because is_number() is true for them too. Going through long long
    // prints 1500 as "1500" without passing through a double.
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number()) return number_format::shortest(value.get<double>());
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QStringLiteral("0");
}

// Is this parsed JSON file a topography pivot the differential import can start from?
bool looks_like_baseline(const Json& content)
{
    if (!content.is_object()) return false;
    // One of these top-level keys is enough, and only its presence counts: {"OS": {}} passes,
    // while {"header": {"patient": {}}} goes on to the header test and fails.
    for (const char* key : {"keratometry", "topography", "OD", "OS"})
        if (content.contains(key)) return true;
    // The keratometry may also sit one level down, inside the header. The end() and is_object()
    // tests guard the lookup in it.
    const auto header = content.find("header");
    return header != content.end() && header->is_object() && header->contains("keratometry");
}

// The pivot is a baseline for the eye: a topography pivot that does not
// describe the other eye.
bool baseline_for_eye(const QString& path, const QString& eye)
{
    const auto content = json_file::read_json(path);
    if (!content || !looks_like_baseline(*content)) return false;
    // A pivot that states no single eye is accepted for either side. With eye "OD", a stated "OS"
    // is refused, while "OD" or an empty answer is accepted.
    const QString stated = TopographyDifferentialManagerCorrected::single_eye_pivot_eye(*content);
    return stated.isEmpty() || stated == eye;
}

// The name names the other eye only ("_OS_" for a right-eye search), once
// the wearer's own name is set aside.
bool names_other_eye(const QString& file_name, const QString& wearer_token, const QString& eye)
{
    // The wearer's token is removed before splitting, since it may itself hold an eye code. With
    // token "A_OS" and eye "OD", "A_OS_map.json" becomes "_map", whose parts name no eye, so the
    // file stays a candidate.
    QString base = QFileInfo(file_name).completeBaseName();
    if (!wearer_token.isEmpty()) base.replace(wearer_token, QString());
    const QStringList parts = base.split(QLatin1Char('_'));
    const QString other = eye == "OD" ? QStringLiteral("OS") : QStringLiteral("OD");
    // Whole parts are compared, case included, so "OSLO" is not "OS". A name holding both codes is
    // kept, because it does not speak for the other eye only.
    return parts.contains(other) && !parts.contains(eye);
}

// The patient name a pivot's header gives, if any.
QString pivot_patient_name(const QString& path)
{
    // Walks header, patient, name and gives an empty string as soon as one level is missing or of
    // the wrong type. The caller compares the result with a non-empty wearer name, so a file
    // without a name never matches.
    const auto content = json_file::read_json(path);
    if (!content || !content->is_object()) return QString();
    const auto header = content->find("header");
    if (header == content->end() || !header->is_object()) return QString();
    const auto patient = header->find("patient");
    if (patient == header->end() || !patient->is_object()) return QString();
    return text_of(*patient, "name").trimmed();
}

// A folder's ".json" files, newest first: by the name's time stamp, then by
// the file's modification time.
QFileInfoList newest_first(const QDir& folder)
{
    // The stamp has a fixed width, so comparing two stamps as text orders them as numbers would.
    // Being static, the pattern is built once and not on each call.
    static const QRegularExpression stamp(QStringLiteral("\\d{8}_\\d{6}"));
    // Hidden files are listed as well. The name order given here is what remains between files
    // that tie on both sort keys, because the sort is stable.
    QFileInfoList files = folder.entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden, QDir::Name);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QString sa = stamp.match(a.fileName()).captured(), sb = stamp.match(b.fileName()).captured();
        // A name without a stamp yields an empty capture, which is smaller than any stamp, so such
        // files come after all stamped ones. The modification time decides only between equal
        // stamps or between two names without one.
        return sa != sb ? sa > sb : a.lastModified() > b.lastModified();
    });
    return files;
}

// An image of the gallery: any mouse button opens its full-screen view.
class PressableImage : public QLabel {
public:
    explicit PressableImage(std::function<void()> on_press) : on_press_(std::move(on_press)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Accepting the event keeps the press from travelling on to the parent widgets.
        event->accept();
        if (on_press_) on_press_();
    }

private:
    std::function<void()> on_press_;
};

// While an import works off the GUI thread: the choice dialog says so under
// its text, its buttons are off and it cannot be closed, and the pointer is
// busy. The dialog is repainted first, so it never sits half drawn where the
// file dialog was.
class WorkingIndication : public QObject {
public:
    // Works by scope: the constructor blocks the dialog and the destructor undoes it, also when an
    // exception leaves the block. A null dialog is allowed and then only the pointer changes.
    WorkingIndication(QDialog* choice, const QString& text) : choice_(choice)
    {
        // Override cursors form a stack, so this call needs exactly one restoreOverrideCursor(),
        // made in the destructor.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (choice_) {
            for (QPushButton* button : choice_->findChildren<QPushButton*>()) {
                // Buttons that were already off are not recorded, so the destructor does not
                // switch them on by mistake.
                if (!button->isEnabled()) continue;
                button->setEnabled(false);
                disabled_ << button;
            }
            panel_ = new QWidget(choice_);
            panel_->setObjectName("differential_working");
            auto* layout = new QVBoxLayout(panel_);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* label = new QLabel(text, panel_);
            label->setTextFormat(Qt::PlainText);
            layout->addWidget(label);
            auto* bar = new QProgressBar(panel_);
            bar->setRange(0, 0);  // no known length: a moving busy bar
            bar->setTextVisible(false);
            layout->addWidget(bar);
            if (choice_->layout()) choice_->layout()->addWidget(panel_);
            // The filter is set on the dialog itself, where both the close request and an Escape
            // not used by a child widget arrive.
            choice_->installEventFilter(this);
        }
        // Lets the new panel be laid out and painted before the work starts. User input is held
        // back, so no click can start another action from inside this constructor.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~WorkingIndication() override
    {
        // The dialog may have been destroyed while the work ran. The QPointers are null in that
        // case: the filter and buttons are skipped, and deleting the null panel does nothing, so
        // the panel is not freed twice.
        if (choice_) choice_->removeEventFilter(this);
        delete panel_.data();
        for (const QPointer<QPushButton>& button : disabled_)
            if (button) button->setEnabled(true);
        // Stands outside the dialog tests because the cursor was set whether or not there was a
        // dialog.
        QApplication::restoreOverrideCursor();
    }
    WorkingIndication(const WorkingIndication&) = delete;
    WorkingIndication& operator=(const WorkingIndication&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            // Both steps count: ignoring the event tells QWidget::close() that the request was
            // refused, and returning true keeps it from reaching the dialog's own handler.
            event->ignore();
            return true;
        }
        // QDialog answers Escape with reject(), so the key is swallowed here as well as the close
        // event.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QDialog> choice_;
    QPointer<QWidget> panel_;
    QList<QPointer<QPushButton>> disabled_;
};

// A follow-up import's outcome, and why nothing could be compared.
struct FollowupOutcome {
    // failure is filled only when result is empty. Both can be empty, and the user then gets the
    // general message instead of a cause.
    std::optional<Json> result;
    std::optional<ComparisonFailure> failure;
};

}  // namespace

// ---------------------------------------------------------------- helpers

QString followup_summary_text(const Json& statistics, const QString& differential_path, size_t image_count,
                              const QString& report_path)
{
    // Gives three decimals for a statistic; a missing one is shown as zero, so the summary can be
    // built from an empty object.
    const auto three = [&](const char* key) { return number_format::fixed(statistic(statistics, key), 3); };
    QString text = u8("✅ ") + t("Differential topography calculated!") + "\n\n";
    text += t("Statistics:") + "\n";
    text += u8("• ") + label("Mean curvature change") + three("curvature_change_mean") + u8(" ± ") +
            three("curvature_change_std") + " D\n";
    text += u8("• ") + label("Mean elevation change") + three("elevation_change_mean") + u8(" ± ") +
            three("elevation_change_std") + " mm\n";
    // A follow-up-only analysis counts the points it modelled under points_analyzed.
    const char* count_key = statistics.is_object() && !statistics.contains("total_points") ? "points_analyzed"
                                                                                           : "total_points";
    text += u8("• ") + label("Points analyzed") + count_text(statistics, count_key) + "\n\n";
    text += t("Generated files:") + "\n";
    text += u8("• ") + label("Differential pivot") + QFileInfo(differential_path).fileName() + "\n";
    text += u8("• ") + QString::number(image_count) + " " + t("visualization images");
    // An empty report path means there is no report, and the line is left out together with its
    // line break.
    if (!report_path.isEmpty()) text += "\n" + u8("• ") + label("Report") + QFileInfo(report_path).fileName();
    return text;
}

// The lookup hands back the key itself when the table has no entry, which is how an unknown figure
// is noticed. Its title is then built from the key: "elevation_map" gives "Elevation Map" and
// "OD_map" gives "Od Map".
QString gallery_title(const QString& key)
{
    const QString titled = QStringLiteral("gallery_") + key;
    const QString known = get_translated_text(titled);
    if (known != titled) return known;
    // A figure the table does not name: its key's words.
    QStringList words = key.split(QLatin1Char('_'));
    for (QString& word : words)
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

// Turns the manager's name-to-path object into the list that the slot and the gallery use. A value
// that is not a string stays in the list with an empty path, which the gallery passes over;
// anything but an object gives an empty list.
DifferentialImages images_from_json(const Json& images)
{
    DifferentialImages out;
    if (!images.is_object()) return out;
    for (auto it = images.begin(); it != images.end(); ++it)
        out.emplace_back(QString::fromStdString(it.key()),
                         it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString());
    return out;
}

// ---------------------------------------------------------------- installation

void integrate_differential_system(AddLensDialog& dialog)
{
    // Each hook captures the shared pointer by value, so the flows live as long as the last hook
    // that uses them. They are not owned by anything else.
    auto flows = std::make_shared<DifferentialFlows>(dialog);
    DifferentialHooks& hooks = dialog.differential();
    // This hook and show_differential_import_dialog lead to the same choice dialog.
    hooks.show_differential_topo = [flows](ImageSlotLabel* slot) { flows->show_differential_import_dialog(slot); };
    hooks.find_baseline_pivot_file = [flows](ImageSlotLabel* slot) { return flows->find_baseline_pivot_file(slot); };
    hooks.show_differential_import_dialog = [flows](ImageSlotLabel* slot) {
        flows->show_differential_import_dialog(slot);
    };
    hooks.import_baseline_topography = [flows](ImageSlotLabel* slot, QDialog* choice) {
        flows->import_baseline_topography(slot, choice);
    };
    hooks.import_followup_topography_ui = [flows](ImageSlotLabel* slot, QDialog* choice) {
        flows->import_followup_topography_ui(slot, choice);
    };
    hooks.show_differential_images_gallery = [flows](const DifferentialImages& images) {
        flows->show_differential_images_gallery(images);
    };
    hooks.show_image_fullscreen_path = [flows](const QString& path) { flows->show_image_fullscreen_path(path); };
}

// Only a reference is kept, so the flows must not be used after the dialog is gone.
DifferentialFlows::DifferentialFlows(AddLensDialog& dialog) : dialog_(dialog) {}

// ---------------------------------------------------------------- baseline search

std::pair<QString, std::optional<QString>> DifferentialFlows::find_baseline_pivot_file(ImageSlotLabel* slot) const
{
    // Searches from the most specific source to the least and stops at the first hit: the pivot on
    // the eye's first slot, the baselines written by this import, other pivots of the wearer, then
    // the fixed-name copies. The eye is returned in each case, so callers can name it even when
    // nothing was found.
    const QString eye = dialog_.slot_eye(slot);
    const ImageSlotLabel* baseline_slot = eye == "OD" ? dialog_.od_image_label1 : dialog_.os_image_label1;
    // The slot's own pivot is taken without reading its content; only the file's existence is
    // checked. The path is made absolute, so it no longer depends on the current directory.
    if (baseline_slot && baseline_slot->pivot_path && names_file(*baseline_slot->pivot_path))
        return {eye, QFileInfo(*baseline_slot->pivot_path).absoluteFilePath()};

    // The return type is written out because a lambda cannot deduce one from a braced list.
    const auto found = [&](const QString& path) -> std::pair<QString, std::optional<QString>> {
        say(u8("📁 Topographie de base trouvée : ") + path);
        return {eye, path};
    };
    // The reference exactly as the imports name their files after it.
    const QString& reference = dialog_.porteur_name;
    // The trimmed name serves for the empty test and for comparing patient names; the file lookups
    // get the untrimmed reference. A name of blanks only counts as no wearer.
    const QString wearer_name = reference.trimmed();
    // The data folders below are looked up under the process's current directory, so starting the
    // program elsewhere changes what can be found.
    const QDir work = QDir::current();

    // The baselines the differential import wrote for this very wearer and eye.
    for (const QString& path : TopographyDifferentialManagerCorrected::baseline_files(
             work.absoluteFilePath(QStringLiteral("data/differential/pivots")), reference, eye))
        if (baseline_for_eye(path, eye)) return found(path);

    // Any other pivot of the wearer: its name must be the wearer's (or the
    // file stored on one of the wearer's entries), never someone else's.
    pivot_manager::WearerRef wearer{reference, dialog_.wearer_id};
    QSet<QString> stored;
    if (!wearer_name.isEmpty()) {
        // The id held by the dialog has precedence, and a lookup by name is made only when there
        // is none.
        if (!wearer.id) wearer.id = pivot_manager::find_wearer_id(reference);
        stored = pivot_manager::stored_pivot_paths(wearer);
    }
    const QString token = standard_pivot::clean_name(reference);
    const QString e = eye.toLower();
    // The eye is in lower case in these names: "OD" gives "pivot_od.json", "pivot_medmont_od.json"
    // and so on, tried in this order.
    const QStringList generic{"pivot_" + e + ".json", "pivot_medmont_" + e + ".json", "pivot_tms4_" + e + ".json",
                              "topography_" + e + ".json"};

    // Folder order outranks age: a match in data/pivots wins over a newer one in data/temp. Within
    // a folder the wearer's own files are tried before the fixed names.
    for (const QString& place : {QStringLiteral("data/pivots"), QStringLiteral("data/temp"), QStringLiteral(".")}) {
        const QDir folder(work.absoluteFilePath(place));
        if (!folder.exists()) continue;
        if (!folder.isReadable()) continue;  // an unlistable folder is passed over whole

        if (!wearer_name.isEmpty()) {
            for (const QFileInfo& info : newest_first(folder)) {
                // A file stored on one of the wearer's entries counts even if its name does not
                // mention the wearer.
                const bool theirs = stored.contains(info.absoluteFilePath()) ||
                                    pivot_manager::file_name_names_wearer(info.fileName(), wearer);
                // The tests on the name come before baseline_for_eye, which has to open and parse
                // the file.
                if (!theirs || names_other_eye(info.fileName(), token, eye)) continue;
                if (baseline_for_eye(info.absoluteFilePath(), eye)) return found(info.absoluteFilePath());
            }
        }
        // The fixed-name copies hold whoever was imported last: with a wearer
        // they count only when they name that wearer.
        for (const QString& name : generic) {
            const QString path = folder.absoluteFilePath(name);
            if (!QFileInfo(path).isFile()) continue;
            // The match is exact, case included. A copy without a readable patient name is passed
            // over when a wearer is known; without a wearer the first existing file is taken, its
            // eye given by the name alone.
            if (!wearer_name.isEmpty() && pivot_patient_name(path) != wearer_name) continue;
            return found(path);
        }
    }
    return {eye, std::nullopt};
}

// ---------------------------------------------------------------- choice dialog

std::unique_ptr<QDialog> DifferentialFlows::make_import_dialog(ImageSlotLabel* slot)
{
    // The unique_ptr owns the dialog although it has a Qt parent. Destroying it first removes it
    // from the parent, so it is not deleted twice. The raw pointer is for the connections, which
    // still need the dialog after the unique_ptr has been handed to the caller.
    auto choice = std::make_unique<QDialog>(&dialog_);
    QDialog* dialog = choice.get();
    dialog->setWindowTitle(t("Import Differential Topography"));
    dialog->setModal(true);
    dialog->setMinimumWidth(500);

    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(dialog);
    label->setObjectName("differential_choice_text");
    label->setTextFormat(Qt::PlainText);  // the file name is never markup
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);

    // The search runs while the dialog is built and fixes which button is shown; the text and
    // button are not refreshed while the dialog is open.
    const auto [eye, baseline] = find_baseline_pivot_file(slot);
    QPushButton* import_button = nullptr;
    if (baseline) {
        label->setText(u8("✅ ") + t("Base topography detected for eye").replace("{eye}", eye) + "\n" + u8("📁 ") +
                       QFileInfo(*baseline).fileName() + "\n\n" + u8("🔄 ") +
                       t("Import follow-up topography now (after remodeling) to generate differential analysis."));
        import_button = new QPushButton(u8("🔄 ") + t("Import Follow-up Topography"), dialog);
        // The dialog is passed along so that the import can use it as parent for its messages and
        // close it on success. It is also the connection's context, so the connection ends with
        // it.
        QObject::connect(import_button, &QPushButton::clicked, dialog,
                         [this, slot, dialog] { import_followup_topography_ui(slot, dialog); });
    } else {
        label->setText(u8("📊 ") + t("No baseline topography detected for eye").replace("{eye}", eye) + "\n\n" +
                       t("Import first a baseline topography (before remodeling) via normal import (right-click → "
                         "Import), then return here to import follow-up topography."));
        import_button = new QPushButton(u8("📊 ") + t("Import Baseline Topography"), dialog);
        QObject::connect(import_button, &QPushButton::clicked, dialog,
                         [this, slot, dialog] { import_baseline_topography(slot, dialog); });
    }
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then start an import.
    import_button->setAutoDefault(false);
    buttons->addWidget(import_button);
    auto* cancel = new QPushButton(t("Cancel"), dialog);
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    return choice;
}

void DifferentialFlows::show_differential_import_dialog(ImageSlotLabel* slot)
{
    std::unique_ptr<QDialog> choice = make_import_dialog(slot);
    // Blocks until an import accepts the dialog or the user cancels; the dialog is destroyed on
    // return.
    choice->exec();
}

// ---------------------------------------------------------------- baseline import

void DifferentialFlows::import_baseline_topography(ImageSlotLabel* slot, QDialog* choice_dialog)
{
    const QString file = dialog_seam::get_open_file_name(choice_dialog, t("Select baseline topography"), QString(),
                                                         t("All supported files"));
    // An empty name means the file choice was cancelled. The choice dialog stays open for another
    // try.
    if (file.isEmpty()) return;

    // Events are still handled while the worker runs, so the slot or the dialog may be destroyed
    // in the meantime. The QPointers turn null in that case, and both raw pointers are read back
    // from them afterwards.
    const QPointer<ImageSlotLabel> slot_kept(slot);
    const QPointer<QDialog> choice_kept(choice_dialog);
    try {
        const QString eye = dialog_.slot_eye(slot);
        const QString patient = dialog_.porteur_name;
        std::optional<Json> result;
        {
            // The reading and drawing need no widget: they run on a worker while the dialogs repaint.
            WorkingIndication working(choice_dialog, u8("⏳ ") + t("Importing the baseline topography..."));
            // The worker gets copies of the path, name and eye and builds its own manager, so it
            // touches neither the dialog nor a widget. The enclosing block ends the indication
            // before a message box opens; otherwise the busy pointer would stay on over it.
            result = background_task::run_and_wait<std::optional<Json>>([file, patient, eye] {
                TopographyDifferentialManagerCorrected manager;
                return manager.import_baseline_topography(file, patient, eye);
            });
        }
        slot = slot_kept.data();
        choice_dialog = choice_kept.data();
        if (!result) {
            dialog_seam::warning(choice_dialog, t("Error"), u8("❌ ") + t("Unable to import baseline topography"));
            return;
        }

        const QString image_path = text_of(*result, "image_path");
        const QString pivot_path = text_of(*result, "pivot_path");
        // Decides whether the slot may take the pivot without a picture: the count must be a
        // number above 0, so a missing count or a 0 does not qualify.
        const bool has_points = result->contains("point_count") && (*result)["point_count"].is_number() &&
                                (*result)["point_count"].get<double>() > 0;
        // The pixmap is loaded here and not in the worker because QPixmap belongs to the GUI
        // thread. A missing or undecodable file gives a null pixmap.
        const QPixmap image = names_file(image_path) ? QPixmap(image_path) : QPixmap();
        if (slot && !image.isNull()) {
            slot->show_image(image);
            slot->image_path = image_path;
            slot->image_type = QStringLiteral("baseline_topo");
            // On the eye's first slot this is the path that find_baseline_pivot_file tries before
            // all others, so the follow-up import uses this baseline.
            slot->pivot_path = pivot_path;
        } else if (slot && has_points) {
            // No figure could be drawn, but the baseline is sound: keep it for the follow-up import.
            say(u8("⚠️ Image de base non disponible, pivot conservé : ") + pivot_path);
            slot->pivot_path = pivot_path;
        }

        dialog_seam::information(choice_dialog, t("Import Successful"),
                                 u8("✅ ") + t("Baseline topography imported successfully!") + "\n" +
                                     label("Pivot file") + QFileInfo(pivot_path).fileName());
        // Ends the choice dialog's exec(). The failure branches do not reach this line and leave
        // it open.
        if (choice_dialog) choice_dialog->accept();
    } catch (const std::exception& e) {
        say(u8("❌ Erreur import topographie de base : ") + QString::fromUtf8(e.what()));
        dialog_seam::critical(choice_dialog, t("Error"),
                              u8("❌ ") + label("Error during import") + QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- follow-up import

void DifferentialFlows::import_followup_topography_ui(ImageSlotLabel* slot, QDialog* choice_dialog)
{
    // Searched again at each call, because this flow can also be started through its own hook,
    // without the choice dialog having looked first.
    const auto [eye, baseline] = find_baseline_pivot_file(slot);
    if (!baseline || !QFileInfo(*baseline).isFile()) {
        dialog_seam::warning(choice_dialog, t("Baseline topography required"),
                             u8("⚠️ ") + t("Please first import a baseline topography for this eye"));
        return;
    }

    const QString file = dialog_seam::get_open_file_name(choice_dialog, t("Select follow-up topography"), QString(),
                                                         t("All supported files"));
    if (file.isEmpty()) return;

    const QPointer<ImageSlotLabel> slot_kept(slot);
    const QPointer<QDialog> choice_kept(choice_dialog);
    try {
        FollowupOutcome outcome;
        {
            // The comparison and its figures need no widget: they run on a worker while the dialogs repaint.
            WorkingIndication working(choice_dialog, u8("⏳ ") + t("Calculating the differential analysis..."));
            // eye and baseline are structured bindings, which lambdas could not capture before
            // C++20, so they are copied into plain variables. The wearer's name is read here to
            // keep the worker away from the dialog.
            const QString patient = dialog_.porteur_name, eye_code = eye, baseline_path = *baseline;
            outcome = background_task::run_and_wait<FollowupOutcome>([file, patient, eye_code, baseline_path] {
                TopographyDifferentialManagerCorrected manager;
                FollowupOutcome done;
                done.result = manager.import_followup_topography(file, patient, eye_code, baseline_path);
                // The reason has to be fetched before the lambda returns, since it is kept in the
                // manager, which is destroyed there.
                if (!done.result) done.failure = manager.comparison_failure();
                return done;
            });
        }
        slot = slot_kept.data();
        choice_dialog = choice_kept.data();
        const std::optional<Json>& result = outcome.result;
        if (!result) {
            // Say why when nothing could be compared, rather than a bare failure.
            const auto& reason = outcome.failure;
            dialog_seam::warning(choice_dialog, t("Error"),
                                 reason ? u8("❌ ") + t("Examinations could not be compared") + "\n\n" +
                                              get_translated_text(comparison_failure_key(*reason))
                                        : u8("❌ ") + t("Unable to generate differential analysis"));
            return;
        }

        // A named object, so that the two references below can bind to it when a part is missing.
        // The other side of each choice refers into outcome, which lives until the end of the try
        // block.
        const Json empty = Json::object();
        const Json& images_json = result->contains("images") ? (*result)["images"] : empty;
        const DifferentialImages images = images_from_json(images_json);
        const Json& differential_data = result->contains("differential_data") ? (*result)["differential_data"] : empty;
        const Json statistics = differential_data.is_object() && differential_data.contains("statistics")
                                    ? differential_data["statistics"]
                                    : Json::object();
        const QString differential_path = text_of(*result, "pivot_path");

        QString figure = text_of(images_json, "differential_map");
        // When the differential map has no file on disk, the follow-up's own map is shown in the
        // slot. If that is missing too, the slot keeps its present picture.
        if (!names_file(figure)) figure = text_of(images_json, "followup_topography");
        const QPixmap image = names_file(figure) ? QPixmap(figure) : QPixmap();
        if (slot && !image.isNull()) {
            slot->show_image(image);
            slot->image_path = figure;
            slot->image_type = QStringLiteral("differential_topo");
            // The comparison's pivot goes into its own field. In pivot_path on the eye's first
            // slot it would be taken as the baseline by the next search.
            slot->differential_path = differential_path;
            slot->all_images = images;
            slot->setStyleSheet(theme::style(
                "border: 2px solid @primary; border-radius: 8px; background-color: white; padding: 5px;"));
            slot->setAlignment(Qt::AlignCenter);
        } else {
            say(u8("⚠️ Aucune image différentielle à afficher dans l'emplacement"));
        }

        const QString statistics_image = text_of(images_json, "statistics");
        // The popup opens only when the statistics figure exists as a file; the numbers still
        // appear in the summary below.
        if (names_file(statistics_image))
            dialog_._show_statistics_popup(statistics_image, statistics, dialog_.porteur_name, eye);

        dialog_seam::MessageRequest summary;
        summary.kind = dialog_seam::MessageKind::Information;
        summary.parent = choice_dialog;
        summary.title = t("Differential analysis completed successfully!");
        summary.text =
            followup_summary_text(statistics, differential_path, images.size(), text_of(*result, "report_path"));
        summary.buttons = QMessageBox::Open | QMessageBox::Ok;
        // Enter therefore confirms the summary and does not open the gallery.
        summary.default_button = QMessageBox::Ok;
        summary.button_texts = {{QMessageBox::Open, u8("📊 ") + t("Differential image")},
                                {QMessageBox::Ok, t("OK")}};
        // The gallery is modal, so the choice dialog is closed only after the user has left it.
        if (dialog_seam::show_message(summary) == QMessageBox::Open) show_differential_images_gallery(images);

        if (choice_dialog) choice_dialog->accept();
    } catch (const std::exception& e) {
        say(u8("❌ Erreur calcul différentiel : ") + QString::fromUtf8(e.what()));
        dialog_seam::critical(choice_dialog, t("Error"),
                              u8("❌ ") + label("Error during differential calculation") +
                                  QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- gallery

std::unique_ptr<QDialog> DifferentialFlows::make_images_gallery(const DifferentialImages& images)
{
    auto gallery = std::make_unique<QDialog>(&dialog_);
    QDialog* dialog = gallery.get();
    dialog->setWindowTitle(get_translated_text(u8("Galerie d'Images Différentielles")));
    dialog->setModal(true);
    dialog->setMinimumSize(1200, 800);

    auto* layout = new QVBoxLayout(dialog);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    // Has no parent yet; scroll->setWidget() below takes it over.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (const auto& [key, path] : images) {
        // An entry without a file is left out together with its title, so no heading stands alone.
        if (!names_file(path)) continue;
        auto* title = new QLabel(gallery_title(key), content);
        title->setObjectName("gallery_title");
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet("font-size: 14px; font-weight: bold; margin: 10px 0px;");
        column->addWidget(title);

        // The press comes later than this loop, so the lambda keeps its own copy of the path and
        // does not rely on the caller's list.
        const QString image_path = path;
        auto* image = new PressableImage([this, image_path] { show_image_fullscreen_path(image_path); });
        image->setObjectName("gallery_image");
        image->setAlignment(Qt::AlignCenter);
        image->setStyleSheet(theme::style("border: 1px solid @frame_border; margin: 5px;"));
        const QPixmap pixmap(path);
        // Fits the figure into 800 by 600 without distortion: 1600 by 900 becomes 800 by 450, and
        // a smaller figure is enlarged. A file that cannot be decoded leaves an empty label under
        // its title.
        if (!pixmap.isNull()) image->setPixmap(pixmap.scaled(800, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        column->addWidget(image);
    }
    // Takes up the spare height, so that a few figures stay together at the top.
    column->addStretch();
    // Called after the layout is in place, because QScrollArea does not show a widget whose layout
    // is added later.
    scroll->setWidget(content);
    layout->addWidget(scroll);

    auto* close = new QPushButton(get_translated_text(QStringLiteral("Close")), dialog);
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(close);
    return gallery;
}

void DifferentialFlows::show_differential_images_gallery(const DifferentialImages& images)
{
    std::unique_ptr<QDialog> gallery = make_images_gallery(images);
    gallery->exec();
}

// ---------------------------------------------------------------- full-screen view

std::unique_ptr<QDialog> DifferentialFlows::make_image_fullscreen(const QString& image_path)
{
    // Returns null when there is no such file, so callers must test the result before exec().
    if (!names_file(image_path)) return nullptr;
    auto preview = std::make_unique<QDialog>(&dialog_);
    preview->setWindowTitle(get_translated_text(QStringLiteral("Image Preview")));
    preview->setModal(true);
    preview->setStyleSheet(theme::style("background-color: @picture_backdrop;"));
    preview->setMinimumSize(800, 600);
    auto* layout = new QVBoxLayout(preview.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(preview.get());
    label->setObjectName("preview_image");
    label->setAlignment(Qt::AlignCenter);
    // Falls back to the primary screen and, with no screen at all, to a fixed area of 1280 by 800.
    QScreen* screen = preview->screen() ? preview->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1280, 800);
    const QPixmap image(image_path);
    // The picture may fill nine tenths of the screen in each direction and keeps its proportions.
    // On 1280 by 800 the limit is 1152 by 720, so a square picture is drawn at 720 by 720.
    if (!image.isNull())
        label->setPixmap(image.scaled(static_cast<int>(area.width() * 0.9), static_cast<int>(area.height() * 0.9),
                                      Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(label);
    // The view has no button of its own; Escape or the window frame closes it.
    return preview;
}

void DifferentialFlows::show_image_fullscreen_path(const QString& image_path)
{
    std::unique_ptr<QDialog> preview = make_image_fullscreen(image_path);
    // With a null preview the press on the picture has no effect.
    if (preview) preview->exec();
}

}  // namespace differential_topography_core
