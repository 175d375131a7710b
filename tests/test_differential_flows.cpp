// The differential flows of the add-lens dialog on the offscreen platform:
// the baseline search, the choice dialog, the baseline and follow-up imports
// of TMS-4 and Medmont exports with their files, slot properties and message
// boxes, the figures gallery and the full-screen view.
#include "ui/topography/differential_topography_core_flows.h"

#include "reader_fixtures.h"
#include "reader_fixtures_mk.h"
#include "test_support.h"
#include "topographes/differential_figures.h"
#include "utils/database.h"
#include "utils/json_file.h"
#include "utils/translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using differential_topography_core::DifferentialFlows;
using differential_topography_core::DifferentialVisualizer;
using differential_topography_core::Json;
using test_support::FileDialogAnswerer;
using test_support::MessageRecorder;

// Takes the literals as UTF-8 bytes, which the emoji and Chinese texts compared below need. The
// call parentheses keep u8 an ordinary function name here, not the literal prefix.
QString u8(const char* text) { return QString::fromUtf8(text); }

// Resolves a path against the test working folder without checking that it exists. An absolute
// path would come back unchanged, as QDir::filePath does.
QString work(const QString& relative) { return QDir(test_support::test_workdir()).filePath(relative); }

// Writes a JSON fixture, creating its folders first. The function returns void because ASSERT_TRUE
// needs that. A failed assertion leaves only this helper, so the calling test goes on and reports
// its own mismatch as well.
void write_json_file(const QString& relative, const Json& content)
{
    QDir().mkpath(QFileInfo(work(relative)).path());
    ASSERT_TRUE(json_file::write_json(work(relative), content));
}

// Writes raw bytes, so it can also produce what write_json_file cannot: broken JSON, a CSV, or a
// plain file standing where a folder is wanted. The QFile destructor closes the file, so the
// content is on disk when the helper returns.
void write_text_file(const QString& relative, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(work(relative)).path());
    QFile f(work(relative));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Returns the path it was given, so a call can serve directly as a visualizer's result. EXPECT is
// used instead of ASSERT because the function has a return value. The folder must already exist,
// since QImage::save creates none.
QString make_png(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised memory, so it is filled before it is saved.
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Removes everything the flows look at or write in the working folder.
void clear_workdir()
{
    // removeRecursively does nothing when the folder is absent, so this works before the first
    // test as well as between the cases of one test. It also removes the exports, so a test that
    // clears the folder has to write its export afterwards.
    QDir(work("data")).removeRecursively();
    QDir(work("exports")).removeRecursively();
    // The baseline search looks in the working folder itself too, so a JSON file left at the top
    // level could be found by a later case. entryList gives bare names, hence the join through
    // work().
    for (const QString& name : QDir(test_support::test_workdir()).entryList({"*.json"}, QDir::Files))
        QFile::remove(work(name));
}

// Draws small PNGs named after the figure, like the plotting code would; a
// figure it does not draw is the empty text.
class PngVisualizer : public DifferentialVisualizer {
public:
    // With fail set, each figure that reaches draw() throws, which stands for a plotting error in
    // the middle of an analysis.
    explicit PngVisualizer(const QString& dir, bool fail = false) : DifferentialVisualizer(dir), fail_(fail) {}
    // Builds names such as differential_OD_<ts>.png, without the wearer. Tests that expect the
    // prefix differential_OD_ or baseline_OD_ rely on this pattern, while those using the painted
    // figures expect the wearer's name in between.
    QString draw(const QString& name, const QString& eye, const QString& ts)
    {
        if (fail_) throw std::runtime_error("plot failed");
        return make_png(output_dir() + "/" + name + "_" + eye + "_" + ts + ".png", 120, 90);
    }
    QString _generate_differential_map(const Json& d, const QString&, const QString& e, const QString& t) override
    {
        // The key is tested before it is read because operator[] on a const Json requires the key
        // to exist. An analysis without points gives the empty text, which is how a comparison
        // modelled from keratometry ends up without this map.
        return d.contains("points") && !d["points"].empty() ? draw("differential", e, t) : QString();
    }
    QString _generate_comparison_view(const Json&, const Json&, const QString&, const QString& e,
                                      const QString& t) override
    {
        return draw("comparison", e, t);
    }
    QString _generate_elevation_differential(const Json& d, const QString&, const QString& e, const QString& t) override
    {
        return d.contains("points") && !d["points"].empty() ? draw("elevation_diff", e, t) : QString();
    }
    QString _generate_statistics_plot(const Json& d, const QString&, const QString& e, const QString& t) override
    {
        // Drawn only when the analysis holds statistics. Unlike the two difference maps it needs
        // no points, so it also appears for a modelled comparison.
        return d.contains("statistics") && !d["statistics"].empty() ? draw("statistics", e, t) : QString();
    }
    QString _generate_followup_only_visualization(const Json&, const Json&, const QString&, const QString& e,
                                                  const QString& t) override
    {
        return draw("followup_analysis", e, t);
    }
    QString _generate_keratometry_comparison(const Json&, const QString&, const QString&, const QString&) override
    {
        // This figure is never drawn, so callers meet an empty path even when figures are switched
        // on.
        return QString();
    }
    QString generate_single_topography_image(const Json&, const QString&, const QString& e, const QString& t,
                                             const QString&) override
    {
        return draw("topography", e, t);
    }
    QString generate_baseline_image(const Json&, const QString&, const QString& e, const QString& t) override
    {
        return draw("baseline", e, t);
    }

private:
    bool fail_;
};

// Switches the process-wide figure hooks. The report generator is cleared in each case, so a
// summary made under this setup names no report. With on false the visualizer factory is cleared
// too, and failing then has no effect.
void use_figures(bool on, bool failing = false)
{
    differential_topography_core::set_report_generator({});
    if (!on) {
        differential_topography_core::set_visualizer_factory({});
        return;
    }
    // failing is captured by value because the stored factory is called long after this function
    // has returned.
    differential_topography_core::set_visualizer_factory(
        [failing](const QString& dir) { return std::make_unique<PngVisualizer>(dir, failing); });
}

// The figures and the report the program draws.
void use_real_figures()
{
    using namespace differential_topography_core;
    // The factory and report generator set below stay in force for the whole process until
    // something replaces them. The fixture's TearDown does so through use_figures(false), which
    // clears both.
    install_differential_figures();  // the figure font, once
    set_visualizer_factory(
        [](const QString& dir) { return std::make_unique<PaintedDifferentialVisualizer>(dir); });
    set_report_generator(generate_differential_report);
}

// Answers every modal dialog that opens while the action runs: each new one
// is recorded and handed to the next handler (default: rejected).
class ModalScript {
public:
    using Handler = std::function<void(QDialog*)>;
    // Handlers are used up in the order they were added, one for each new dialog, so a test has to
    // add them in the order in which it expects the windows to open.
    void then(Handler handler) { handlers_.push_back(std::move(handler)); }
    std::vector<QString> titles;
    std::vector<QString> parents;  // the parent's class name, or "none"

    // A modal dialog blocks the action in a nested event loop, so nothing after the call can
    // answer it. A timer running inside that loop looks for the active modal widget every 10 ms
    // instead. The script position and the dialogs already seen are members, so a second run
    // continues where the first one stopped.
    void run(const std::function<void()>& action)
    {
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // A dialog stays active over several ticks and must use up only one handler. The
            // entries are QPointers, which turn null when their dialog is destroyed, so a later
            // dialog allocated at the same address still counts as new.
            for (const auto& known : seen_)
                if (known == dialog) return;
            seen_.push_back(dialog);
            titles.push_back(dialog->windowTitle());
            parents.push_back(dialog->parentWidget() ? dialog->parentWidget()->metaObject()->className()
                                                     : QStringLiteral("none"));
            // Once the handlers run out, an empty one is taken, which means reject. The handler is
            // copied into the delayed call, and the dialog is that call's context object, so a
            // dialog destroyed in the meantime is not touched.
            Handler handler = next_ < handlers_.size() ? handlers_[next_++] : Handler();
            // Handed on later so a handler may open a modal window of its own.
            QTimer::singleShot(0, dialog, [dialog, handler] {
                if (handler)
                    handler(dialog);
                else
                    dialog->reject();
            });
        });
        // The timer has to run before the action starts, because the action may not return until
        // its dialogs are answered.
        timer.start();
        action();
        timer.stop();
    }

private:
    std::vector<Handler> handlers_;
    size_t next_ = 0;
    std::vector<QPointer<QDialog>> seen_;
};

// Lists the texts in child order. The tests compare the whole list, so this checks the order of
// the buttons and that there are no further ones, not just that they exist.
QStringList button_texts(QDialog* dialog)
{
    QStringList texts;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) texts << b->text();
    return texts;
}

// Looks a button up by its exact text, so the caller has to use the wording of the current
// language. The result is null when no button matches, and several callers click it at once, so
// they must know which import the dialog offers.
QPushButton* button(QDialog* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The label is found by its object name, independent of the language. A missing label gives an
// empty text, so the comparison in the test fails instead of a null pointer being read.
QString choice_text(QDialog* dialog)
{
    auto* label = dialog->findChild<QLabel*>("differential_choice_text");
    return label ? label->text() : QString();
}

// Maps "nothing found" to an empty name, so a failed search shows up as a readable mismatch in
// EXPECT_EQ instead of a read of an empty optional.
QString file_name_of(const std::optional<QString>& path) { return path ? QFileInfo(*path).fileName() : QString(); }

// The TMS-4 export of both eyes (64 meridians keep the analysis quick).
QString tms4_export()
{
    // The returned XREF.dat is the file to pick in the dialog. The export's matrix files, such as
    // RAD_1_EXAM0001.dat, lie in the same folder, and the failure tests pick one of those instead.
    const QString dir = work("exports/tms4");
    QDir().mkpath(dir);
    reader_fixtures::write_tms4_export(dir, 64, 34);
    return dir + "/XREF.dat";
}

// The same two-eye export after a treatment that changed every power by
// `change` dioptres.
QString tms4_followup_export(double change)
{
    // A folder of its own keeps the export from before the treatment intact, since both exports
    // use the same file names.
    const QString dir = work("exports/tms4_after");
    QDir().mkpath(dir);
    reader_fixtures::write_tms4_export(dir, 64, 34, change);
    return dir + "/XREF.dat";
}

// A Medmont examination of one eye; after the treatment every meridian's
// power is `change` dioptres away.
QString medmont_export(const QString& name, double change)
{
    const QString dir = work("exports/medmont");
    QDir().mkpath(dir);
    fixtures_mk::MedmontExam exam;
    // The old function is copied before it is replaced. If the new lambda called
    // exam.sphere_radius instead, it would call itself without end.
    const auto before = exam.sphere_radius;
    // Radius in mm and power in dioptres are linked by 337.5, so the change is added to the power
    // and turned back into a radius. For example, 7.5 mm is 45 D; with a change of -1.25 that
    // becomes 43.75 D, or about 7.714 mm. A change of 0 gives the old radius back.
    exam.sphere_radius = [before, change](double theta) { return 337.5 / (337.5 / before(theta) + change); };
    return fixtures_mk::write_medmont(dir, name, exam);
}

// The exact filter text the file dialog is expected to receive while the language is English. The
// baseline test compares it literally, so a new file type in the flows has to be added here too.
const QString kFilter = QStringLiteral(
    "All supported files (*.dat *.dst *.hgt *.tgl);;TMS4 (*.dat);;Medmont (*.dst *.hgt *.tgl)");

// Gives each test a new dialog for wearer "AB 12", its flows, an empty working folder and figures
// switched off. Language, installer, visualizer factory and report generator are process-wide, so
// SetUp fixes them and TearDown puts them back or clears them.
class DifferentialFlowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language comes first because the tests find buttons by their English text and
        // compare English messages.
        translations::save_language("en");
        clear_workdir();
        use_figures(false);
        // The setter returns the installer it replaces, which is kept for TearDown. It is called
        // before the dialog is built, so the installer is already in place when the constructor
        // runs.
        previous_ =
            AddLensDialog::set_differential_installer(differential_topography_core::integrate_differential_system);
        // The blank in the name matters: files are expected to carry it as an underscore, as in
        // AB_12_OD.
        dialog_ = std::make_unique<AddLensDialog>(nullptr, "AB 12");
        dialog_->resize(1400, 650);
        // The flows work on this very dialog and see later changes to its name, id and slots, so
        // the dialog has to outlive them.
        flows_ = std::make_unique<DifferentialFlows>(*dialog_);
    }
    void TearDown() override
    {
        // The flows go before the dialog they refer to. Only then is the earlier installer put
        // back, so no dialog of this test remains when the next suite uses it.
        flows_.reset();
        dialog_.reset();
        AddLensDialog::set_differential_installer(previous_);
        use_figures(false);
        translations::save_language("fr");
    }

    // Runs the follow-up import of file on slot through its choice dialog;
    // every modal window it opens (the statistics pop-up) is closed.
    std::unique_ptr<QDialog> import_followup(ImageSlotLabel* slot, const QString& file)
    {
        // Both the answerer and its queued file must be in place before the click, because the
        // file dialog is asked for inside it.
        FileDialogAnswerer files;
        files.answer_next({file});
        std::unique_ptr<QDialog> choice = flows_->make_import_dialog(slot);
        // The helper presupposes that a baseline can be found for the slot. Without one the first
        // button would start the baseline import instead, and this check makes that visible.
        EXPECT_TRUE(choice_text(choice.get()).startsWith(u8("✅ "))) << choice_text(choice.get()).toStdString();
        // Taken by position, not by text, so the helper also serves the tests that run in Chinese.
        // value(0) gives null when there is no button, and the import is then skipped.
        QPushButton* start = choice->findChildren<QPushButton*>().value(0);  // the import, before Cancel
        ModalScript script;
        if (start) script.run([&] { start->click(); });
        return choice;
    }

    // Runs the baseline import of file on slot through its choice dialog.
    std::unique_ptr<QDialog> import_baseline(ImageSlotLabel* slot, const QString& file, MessageRecorder& boxes)
    {
        // Presupposes the English texts and an eye without a baseline, since only then does the
        // dialog have the button clicked below. The unused boxes parameter makes the caller hold a
        // MessageRecorder during the click, so the result box is recorded and can be checked
        // afterwards.
        std::unique_ptr<QDialog> choice = flows_->make_import_dialog(slot);
        FileDialogAnswerer files;
        files.answer_next({file});
        button(choice.get(), u8("📊 Import Baseline Topography"))->click();
        (void)boxes;
        return choice;
    }

    AddLensDialog::DifferentialInstaller previous_;
    // Declared before flows_, so even without TearDown the members would be destroyed in the right
    // order: flows first, then the dialog.
    std::unique_ptr<AddLensDialog> dialog_;
    std::unique_ptr<DifferentialFlows> flows_;
};

// ------------------------------------------------------------------ baseline search

TEST_F(DifferentialFlowsTest, BaselineSearchPlacesAndNameRules)
{
    // Four small contents for the search cases. with_header qualifies through keratometry inside
    // its header, left_eye adds the statement that it belongs to OS, and the two naming ones hold
    // only a patient name, which decides whether a generic file name counts.
    const Json with_header = {{"header", {{"keratometry", {{"k_flat", 7.8}}}}}, {"points", Json::array()}};
    const Json left_eye = {{"header", {{"keratometry", {{"k_flat", 7.8}}}}}, {"metadata", {{"eye", "OS"}}}};
    const Json naming = {{"header", {{"patient", {{"name", "AB 12"}}}}}};
    const Json naming_other = {{"header", {{"patient", {{"name", "CD 34"}}}}}};
    struct File {
        const char* path;
        Json content;  // null: not JSON at all
    };
    // One search: the wearer and eye it is made for, the files on disk and the single file
    // expected. Each case starts from an empty folder, so it has to list all it depends on,
    // including the decoys that must be passed over.
    struct Case {
        const char* what;
        const char* porteur;
        bool right_eye;
        std::vector<File> files;
        const char* expected;  // relative to the working folder; nullptr: nothing found
        std::optional<qint64> wearer_id = std::nullopt;
    };
    // Together the cases fix the order of the search: baselines of the differential import, then
    // data/pivots, data/temp and the working folder. Within the order the eye is decisive: for an
    // OS slot the file stamped 20250303_090000 beats the one of 20250101_101010, while the OD file
    // of 20250404_101010 is passed over although its stamp is later.
    const Case cases[] = {
        {"nothing anywhere", "AB 12", true, {}, nullptr},
        {"the name with blanks as underscores", "AB 12", true, {{"data/pivots/AB_12_OD_20250101_101010.json", with_header}},
         "data/pivots/AB_12_OD_20250101_101010.json"},
        {"a file naming the other eye is never taken", "AB 12", true,
         {{"data/pivots/AB_12_OS_20250101_101010.json", with_header}}, nullptr},
        {"nor one whose content states the other eye", "AB 12", true, {{"data/pivots/AB_12_x.json", left_eye}}, nullptr},
        {"the name's case counts: another wearer", "ab 12", true, {{"data/pivots/AB_12_OD_x.json", with_header}},
         nullptr},
        {"a name without the underscore is not found", "AB 12", true, {{"data/pivots/AB12_OD.json", with_header}},
         nullptr},
        {"whole name parts only: AB is not ABC", "AB", true,
         {{"data/pivots/ABC_OD_1.json", with_header}, {"data/pivots/XAB_OD_1.json", with_header},
          {"data/differential/pivots/ABC_OD_baseline_20250101_101010.json", with_header},
          {"data/differential/pivots/AB_12_OD_baseline_20250101_101010.json", with_header}},
         nullptr},
        {"top-level keratometry, topography, OD or OS keys count",
         "AB 12",
         false,
         {{"data/temp/AB_12_a.json", {{"OS", Json::object()}}}},
         "data/temp/AB_12_a.json"},
        {"topography key", "AB 12", false, {{"AB_12_b.json", {{"topography", 1}}}}, "AB_12_b.json"},
        {"a matching name without those keys, a broken file and a list are passed over",
         "AB 12",
         true,
         {{"data/pivots/AB_12_1.json", {{"header", {{"patient", "x"}}}}},
          {"data/pivots/AB_12_2.json", nullptr},
          {"data/pivots/AB_12_3.json", Json::array({"keratometry"})},
          {"data/pivots/AB_12_4.txt", with_header}},
         nullptr},
        {"of the eye's files the newest comes first", "AB 12", false,
         {{"data/pivots/AB_12_OS_20250101_101010.json", with_header},
          {"data/pivots/AB_12_OS_20250303_090000.json", with_header},
          {"data/pivots/AB_12_OD_20250404_101010.json", with_header}},
         "data/pivots/AB_12_OS_20250303_090000.json"},
        {"the differential import's baselines come first, newest first", "AB 12", true,
         {{"data/pivots/AB_12_OD_20250505_101010.json", with_header},
          {"data/differential/pivots/AB_12_OD_baseline_20250101_101010.json", with_header},
          {"data/differential/pivots/AB_12_OD_baseline_20250202_101010.json", with_header},
          {"data/differential/pivots/AB_12_OS_baseline_20250303_101010.json", with_header},
          {"data/differential/pivots/AB_12_OD_followup_20250303_101010.json", with_header}},
         "data/differential/pivots/AB_12_OD_baseline_20250202_101010.json"},
        {"an all-Chinese name: the wearer's id decides", "张三", true,
         {{"data/pivots/5_Unknown_OD_20250101_101010_TMS4.json", with_header}},
         "data/pivots/5_Unknown_OD_20250101_101010_TMS4.json", 5},
        {"another wearer's id does not", "李四", true,
         {{"data/pivots/5_Unknown_OD_20250101_101010_TMS4.json", with_header}}, nullptr, 6},
        {"without an id the name Unknown never decides", "王五", true,
         {{"data/pivots/0_Unknown_OD_20250101_101010_TMS4.json", with_header}}, nullptr},
        {"the id also tells apart wearers of the same clean name", "Jean Luc", true,
         {{"data/pivots/8_JeanLuc_OD_20250101_101010_TMS4.json", with_header}}, nullptr, 7},
        {"but without an id the clean name does", "Jean Luc", true,
         {{"data/pivots/8_JeanLuc_OD_20250101_101010_TMS4.json", with_header}},
         "data/pivots/8_JeanLuc_OD_20250101_101010_TMS4.json"},
        {"a Chinese name kept by a reader's file name", "张三", true,
         {{"data/pivots/张三_Order1_OD_20250101_101010.json", with_header}},
         "data/pivots/张三_Order1_OD_20250101_101010.json"},
        {"with a wearer, a generic name counts only when it names that wearer", "AB 12", true,
         {{"data/pivots/pivot_od.json", Json::object()}, {"data/pivots/pivot_medmont_od.json", naming_other},
          {"data/temp/pivot_tms4_od.json", naming}},
         "data/temp/pivot_tms4_od.json"},
        {"generic names in their order, only the slot's eye",
         "",
         true,
         {{"data/pivots/topography_od.json", Json::object()},
          {"data/pivots/pivot_medmont_od.json", Json::object()},
          {"data/pivots/pivot_os.json", Json::object()}},
         "data/pivots/pivot_medmont_od.json"},
        {"a generic name of an earlier folder beats a name match of a later one",
         "AB 12",
         true,
         {{"data/temp/AB_12_OD.json", with_header}, {"data/pivots/pivot_tms4_od.json", naming}},
         "data/pivots/pivot_tms4_od.json"},
        {"the working folder comes last", "AB 12", false, {{"pivot_os.json", naming}}, "pivot_os.json"},
        {"without a wearer name only the generic names count",
         "",
         true,
         {{"data/pivots/anything.json", with_header}, {"data/temp/pivot_od.json", Json::object()}},
         "data/temp/pivot_od.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_workdir();
        for (const File& f : c.files) {
            // A null content stands for a file that is not JSON, so the search has to survive a
            // parse failure on a file whose name does match.
            if (f.content.is_null())
                write_text_file(QString::fromUtf8(f.path), "{ not json");
            else
                write_json_file(QString::fromUtf8(f.path), f.content);
        }
        dialog_->porteur_name = QString::fromUtf8(c.porteur);
        // Assigned in each round, also when empty, so that the id of one case does not decide the
        // next.
        dialog_->wearer_id = c.wearer_id;
        // The search starts from the second slot of the eye. No slot of this dialog has a pivot
        // path set here, so the result comes from the folders alone.
        ImageSlotLabel* slot = c.right_eye ? dialog_->od_image_label2 : dialog_->os_image_label2;
        const auto [eye, path] = flows_->find_baseline_pivot_file(slot);
        EXPECT_EQ(eye, c.right_eye ? "OD" : "OS");
        if (c.expected) {
            ASSERT_TRUE(path.has_value());
            // Canonical paths are compared because the search may spell the same file differently,
            // for instance through a symbolic link or a relative part.
            EXPECT_EQ(QFileInfo(*path).canonicalFilePath().toStdString(),
                      QFileInfo(work(QString::fromUtf8(c.expected))).canonicalFilePath().toStdString());
        } else {
            // The streamed path is evaluated only when the expectation fails, which is exactly
            // when the optional holds a value.
            EXPECT_FALSE(path.has_value()) << path->toStdString();
        }
    }
}

// Checks that a pivot recorded on a history entry belongs to that entry's wearer even when its
// file name says nothing about them. A second wearer who searches the same folders must not get
// it.
TEST_F(DifferentialFlowsTest, BaselineSearchTakesThePivotsStoredOnTheWearersEntries)
{
    database::init_db();
    auto db = database::connect_plain(database::DB_PATH());
    db.exec("DELETE FROM historique; DELETE FROM wearers;");
    // Fixed ids let the history row below refer to wearer 5. The rows have to exist before the
    // dialogs are built, since a dialog looks its id up from the reference.
    db.run("INSERT INTO wearers (id, reference) VALUES (5, ?), (6, ?)", {u8("张三"), u8("李四")});
    // The import could not name its wearer: only the entry that stored the file ties it to 张三.
    const QString pivot = work("data/pivots/0_Unknown_OD_20250101_101010_TMS4.json");
    // The name starts with 0_Unknown, so neither the wearer's id 5 nor the name can match it. If
    // the search finds the file, the database row led it there.
    write_json_file("data/pivots/0_Unknown_OD_20250101_101010_TMS4.json",
                    {{"header", {{"keratometry", {{"k_flat", 7.8}}}}}});
    db.run("INSERT INTO historique (nom, wearer_id, pivot_path_od) VALUES (?, 5, ?)", {u8("张三"), pivot});

    for (const char* name : {"张三", "李四"}) {
        SCOPED_TRACE(name);
        AddLensDialog dialog(nullptr, QString::fromUtf8(name));  // the id is looked up from the reference
        const auto found = DifferentialFlows(dialog).find_baseline_pivot_file(dialog.od_image_label1).second;
        // Converted to std::string because comparing two char pointers would compare addresses,
        // not texts.
        if (std::string(name) == "张三") {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(QFileInfo(*found).canonicalFilePath(), QFileInfo(pivot).canonicalFilePath());
        } else {
            EXPECT_FALSE(found.has_value());
        }
    }
    // The fixture does not touch the database, so the rows are removed here to keep later tests
    // from finding these wearers.
    db.exec("DELETE FROM historique; DELETE FROM wearers;");
}

TEST_F(DifferentialFlowsTest, BaselineSlotPropertyComesFirstWhenItNamesAFile)
{
    // The fallback: a generic name that counts because its content names the wearer. mine.json
    // below has no matching name and no usable keys, so it can be found only through the slot
    // property.
    write_json_file("data/pivots/pivot_od.json", {{"header", {{"patient", {{"name", "AB 12"}}}}}});
    write_json_file("data/differential/pivots/mine.json", Json::object());

    // Blank or vanished: the folders are searched.
    for (const QString& stale : {QString("  "), work("data/differential/pivots/gone.json")}) {
        // Set on slot 1 but searched from slot 2, which also shows that both slots of an eye
        // consult the same property.
        dialog_->od_image_label1->pivot_path = stale;
        EXPECT_EQ(file_name_of(flows_->find_baseline_pivot_file(dialog_->od_image_label2).second), "pivot_od.json");
    }
    // Set on slot 1 of the eye: serves both slots of that eye, not the other eye.
    dialog_->od_image_label1->pivot_path = work("data/differential/pivots/mine.json");
    EXPECT_EQ(file_name_of(flows_->find_baseline_pivot_file(dialog_->od_image_label1).second), "mine.json");
    EXPECT_EQ(file_name_of(flows_->find_baseline_pivot_file(dialog_->od_image_label2).second), "mine.json");
    EXPECT_FALSE(flows_->find_baseline_pivot_file(dialog_->os_image_label1).second.has_value());
    // Only slot 1 holds the baseline of an eye.
    dialog_->od_image_label1->pivot_path.reset();
    dialog_->od_image_label2->pivot_path = work("data/differential/pivots/mine.json");
    // mine.json still exists and is named by slot 2 itself, yet the folder search wins. A
    // follow-up slot's own pivot path therefore never acts as the baseline.
    EXPECT_EQ(file_name_of(flows_->find_baseline_pivot_file(dialog_->od_image_label2).second), "pivot_od.json");
}

// ------------------------------------------------------------------ choice dialog

TEST_F(DifferentialFlowsTest, ChoiceDialogOffersTheImportThatFits)
{
    {
        std::unique_ptr<QDialog> choice = flows_->make_import_dialog(dialog_->od_image_label1);
        EXPECT_EQ(choice->windowTitle(), "Import Differential Topography");
        EXPECT_TRUE(choice->isModal());
        EXPECT_EQ(choice->parentWidget(), dialog_.get());
        EXPECT_GE(choice->minimumWidth(), 500);
        EXPECT_EQ(choice_text(choice.get()),
                  u8("📊 No baseline topography detected for OD eye\n\nImport first a baseline topography (before "
                     "remodeling) via normal import (right-click → Import), then return here to import follow-up "
                     "topography."));
        EXPECT_EQ(button_texts(choice.get()), QStringList({u8("📊 Import Baseline Topography"), "Cancel"}));
        button(choice.get(), "Cancel")->click();
        EXPECT_EQ(choice->result(), QDialog::Rejected);
    }

    // The keratometry object is empty, and the file is still offered: for the search the presence
    // of the key is enough. Whether the data suffice is decided later, during the comparison.
    write_json_file("data/pivots/AB_12_OS_20250101_101010.json", {{"header", {{"keratometry", Json::object()}}}});
    std::unique_ptr<QDialog> choice = flows_->make_import_dialog(dialog_->os_image_label1);
    EXPECT_EQ(choice_text(choice.get()),
              u8("✅ Base topography detected for OS eye\n📁 AB_12_OS_20250101_101010.json\n\n🔄 Import follow-up "
                 "topography now (after remodeling) to generate differential analysis."));
    EXPECT_EQ(button_texts(choice.get()), QStringList({u8("🔄 Import Follow-up Topography"), "Cancel"}));

    // The texts follow the saved language.
    translations::save_language("zh");
    // A new dialog is built because the language is applied when the texts are made. The earlier
    // one is left as it was.
    std::unique_ptr<QDialog> zh = flows_->make_import_dialog(dialog_->os_image_label1);
    EXPECT_EQ(zh->windowTitle(), u8("导入差异地形图"));
    EXPECT_TRUE(choice_text(zh.get()).startsWith(u8("✅ 已检测到OS眼基线地形图\n")));
    EXPECT_EQ(button_texts(zh.get()), QStringList({u8("🔄 导入随访地形图"), u8("取消")}));
}

// Installing twice must not attach the menu entry or the dialog twice, so the test installs again,
// triggers the entry once and counts the modal windows.
TEST_F(DifferentialFlowsTest, SlotMenuOpensTheChoiceDialogOnceInstalledAnyNumberOfTimes)
{
    differential_topography_core::integrate_differential_system(*dialog_);  // again: same flows
    ASSERT_TRUE(dialog_->differential().show_differential_topo);
    const DifferentialHooks& h = dialog_->differential();
    // An empty std::function converts to false, so this single check covers the six hooks that the
    // rest of the program may call.
    EXPECT_TRUE(h.find_baseline_pivot_file && h.show_differential_import_dialog && h.import_baseline_topography &&
                h.import_followup_topography_ui && h.show_differential_images_gallery &&
                h.show_image_fullscreen_path);

    ModalScript script;
    QString text;
    // The text is read inside the handler because the dialog may be gone once trigger() returns.
    script.then([&](QDialog* d) {
        text = choice_text(d);
        d->reject();
    });
    MessageRecorder boxes;
    QMenu* menu = dialog_->slot_menu(dialog_->os_image_label1, "topo");
    ASSERT_EQ(menu->actions().size(), 1);
    script.run([&] { menu->actions().front()->trigger(); });
    // One title in the list shows that a single window opened. With the hooks run twice a second
    // title would follow it.
    ASSERT_EQ(script.titles, std::vector<QString>{"Import Differential Topography"});
    EXPECT_EQ(script.parents, std::vector<QString>{"AddLensDialog"});
    EXPECT_TRUE(text.startsWith(u8("📊 No baseline topography detected for OS eye")));
    EXPECT_TRUE(boxes.empty());  // not the "not available" warning
}

// ------------------------------------------------------------------ baseline import

TEST_F(DifferentialFlowsTest, BaselineImportOfTms4ExportFillsTheSlot)
{
    // Figures have to be on before the import, since the slot's picture and its image type come
    // from the baseline figure.
    use_figures(true);
    const QString xref = tms4_export();
    ImageSlotLabel* slot = dialog_->od_image_label1;

    MessageRecorder boxes;
    FileDialogAnswerer files;
    files.answer_next({xref});
    std::unique_ptr<QDialog> choice = flows_->make_import_dialog(slot);
    button(choice.get(), u8("📊 Import Baseline Topography"))->click();

    // The size is asserted before index 0 is used, so a dialog that was never opened fails the
    // test cleanly.
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests()[0].caption, "Select baseline topography");
    EXPECT_EQ(files.requests()[0].filter, kFilter);
    // No folder of its own (the working folder is the hidden data folder): the
    // seam starts where the last file was picked, else in the home.
    EXPECT_EQ(files.requests()[0].directory, QString());
    // The file dialog belongs to the choice dialog, not to the main window, so it opens on top of
    // the modal window the user is in.
    EXPECT_EQ(files.requests()[0].parent, choice.get());

    ASSERT_EQ(boxes.messages().size(), 1u);
    const auto& box = boxes.last();
    EXPECT_EQ(box.kind, dialog_seam::MessageKind::Information);
    EXPECT_EQ(box.title, "Import Successful");
    // Eight digits for the date and six for the time, as in
    // AB_12_OD_baseline_20250101_101010.json. The group captures the file name, which is then used
    // to find the file on disk and to recognise it in the next choice dialog.
    const QRegularExpression text(u8("^✅ Baseline topography imported successfully!\\nPivot file: "
                                     "(AB_12_OD_baseline_\\d{8}_\\d{6}\\.json)$"));
    const auto match = text.match(box.text);
    ASSERT_TRUE(match.hasMatch()) << box.text.toStdString();
    EXPECT_EQ(choice->result(), QDialog::Accepted);

    const QString pivot = work("data/differential/pivots/" + match.captured(1));
    EXPECT_TRUE(QFileInfo(pivot).isFile());
    ASSERT_TRUE(slot->pivot_path.has_value());
    EXPECT_EQ(QFileInfo(*slot->pivot_path).canonicalFilePath(), QFileInfo(pivot).canonicalFilePath());
    EXPECT_EQ(slot->image_type, QString("baseline_topo"));
    ASSERT_TRUE(slot->image_path.has_value());
    // This prefix comes from PngVisualizer::draw, which puts the eye directly after the figure's
    // name.
    EXPECT_TRUE(QFileInfo(*slot->image_path).fileName().startsWith("baseline_OD_"));
    EXPECT_TRUE(QFileInfo(*slot->image_path).isFile());
    EXPECT_FALSE(slot->pixmap(Qt::ReturnByValue).isNull());
    // A baseline alone is no analysis, so the path that marks one stays empty.
    EXPECT_FALSE(slot->differential_path.has_value());
    // The other slots are untouched.
    EXPECT_FALSE(dialog_->os_image_label1->pivot_path.has_value());
    EXPECT_FALSE(dialog_->od_image_label2->image_path.has_value());

    // The next choice for that eye offers the follow-up with the new file.
    std::unique_ptr<QDialog> next = flows_->make_import_dialog(dialog_->od_image_label2);
    EXPECT_TRUE(choice_text(next.get())
                    .startsWith(u8("✅ Base topography detected for OD eye\n📁 ") + match.captured(1) + "\n\n"));
    EXPECT_EQ(button_texts(next.get()).front(), u8("🔄 Import Follow-up Topography"));
}

TEST_F(DifferentialFlowsTest, BaselineImportWithoutFiguresKeepsThePivotOnly)
{
    // SetUp left the figures off, so this import has no visualizer at all. It must still count as
    // successful, because the follow-up needs the pivot and not the picture.
    const QString xref = tms4_export();
    ImageSlotLabel* slot = dialog_->os_image_label1;
    MessageRecorder boxes;
    std::unique_ptr<QDialog> choice = import_baseline(slot, xref, boxes);

    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, "Import Successful");
    EXPECT_TRUE(boxes.last().text.contains(QRegularExpression("Pivot file: AB_12_OS_baseline_\\d{8}_\\d{6}\\.json$")));
    EXPECT_EQ(choice->result(), QDialog::Accepted);
    // No figure: nothing shown and nothing for Save to store, but the baseline is kept.
    EXPECT_TRUE(slot->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(slot->image_path.has_value());
    EXPECT_FALSE(slot->image_type.has_value());
    ASSERT_TRUE(slot->pivot_path.has_value());
    EXPECT_TRUE(QFileInfo(*slot->pivot_path).fileName().startsWith("AB_12_OS_baseline_"));
}

// Each failure must leave the slot without pivot and image and must not accept the choice dialog,
// so the user can pick another file from the same window.
TEST_F(DifferentialFlowsTest, BaselineImportFailuresLeaveTheChoiceOpen)
{
    use_figures(true);
    const QString xref = tms4_export();
    // A genuine file of the export with the right extension, but not the index file the import
    // starts from. It passes the file filter and fails only while being read.
    const QString matrix = QFileInfo(xref).path() + "/RAD_1_EXAM0001.dat";
    write_text_file("exports/notes.csv", "a,b\n");
    ImageSlotLabel* slot = dialog_->od_image_label1;

    struct Case {
        const char* what;
        QString file;  // empty: the file dialog is cancelled
        bool block_folder;
        // Empty means that no box may appear at all, as when the user cancels the file dialog.
        std::optional<dialog_seam::MessageKind> kind;
        QString text;  // a regular expression
    };
    const Case cases[] = {
        {"cancelled", QString(), false, std::nullopt, QString()},
        {"a matrix file read as the export gives nothing", matrix, false, dialog_seam::MessageKind::Warning,
         u8("^❌ Unable to import baseline topography$")},
        {"an unsupported type is the manager's error", work("exports/notes.csv"), false,
         dialog_seam::MessageKind::Critical,
         u8("^❌ Error during import: Type de topographe non supporté pour ") +
             QRegularExpression::escape(work("exports/notes.csv")) + "$"},
        {"the differential folder cannot be made", xref, true, dialog_seam::MessageKind::Critical,
         u8("^❌ Error during import: Impossible de créer le dossier .*data/differential")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only data is cleared. The export folder has to stay, because the later cases read their
        // input from it.
        QDir(work("data")).removeRecursively();
        // An ordinary file at the folder's place makes creating the folder fail on each platform,
        // without touching permissions.
        if (c.block_folder) write_text_file("data/differential", "x");
        MessageRecorder boxes;
        FileDialogAnswerer files;
        // An empty list is what a cancelled file dialog returns.
        files.answer_next(c.file.isEmpty() ? QStringList() : QStringList{c.file});
        std::unique_ptr<QDialog> choice = flows_->make_import_dialog(slot);
        button(choice.get(), u8("📊 Import Baseline Topography"))->click();
        EXPECT_EQ(files.requests().size(), 1u);
        if (!c.kind) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.messages().size(), 1u);
            EXPECT_EQ(boxes.last().kind, *c.kind);
            EXPECT_EQ(boxes.last().title, "Error");
            EXPECT_EQ(boxes.last().parent, choice.get());
            // The patterns carry their own anchors, so contains() still checks the start, and the
            // end where one is given. The last pattern leaves the end open, since the text goes on
            // after the folder's name or path.
            EXPECT_TRUE(boxes.last().text.contains(QRegularExpression(c.text))) << boxes.last().text.toStdString();
        }
        // Rejected is also the value a QDialog has before it is closed, so this shows that the
        // dialog was not accepted, not that it was shut.
        EXPECT_EQ(choice->result(), QDialog::Rejected);  // never accepted
        EXPECT_FALSE(slot->pivot_path.has_value());
        EXPECT_FALSE(slot->image_path.has_value());
    }
}

// Draws like PngVisualizer, on whatever thread the import runs, after
// `drawing` has been called there.
class ProbeVisualizer : public PngVisualizer {
public:
    // The callback sits in one figure of each kind of import: the baseline image and the
    // comparison view. One factory can thus watch both steps of the test below.
    ProbeVisualizer(const QString& dir, std::function<void()> drawing) : PngVisualizer(dir), drawing_(std::move(drawing)) {}
    QString generate_baseline_image(const Json& p, const QString& n, const QString& e, const QString& t) override
    {
        drawing_();
        return PngVisualizer::generate_baseline_image(p, n, e, t);
    }
    QString _generate_comparison_view(const Json& b, const Json& f, const QString& n, const QString& e,
                                      const QString& t) override
    {
        drawing_();
        return PngVisualizer::_generate_comparison_view(b, f, n, e, t);
    }

private:
    std::function<void()> drawing_;
};

TEST_F(DifferentialFlowsTest, ImportsWorkAwayFromTheWindowWhileTheChoiceSaysSo)
{
    // The figures are drawn only once the window has been seen saying that
    // work is going on: a window that waited for them would never see it.
    std::atomic<bool> window_saw_work{false};
    // Both flags are atomic because the thread that draws and the window's thread each read or
    // write them while the other is running.
    std::atomic<bool> drawn_on_window_thread{false};
    differential_topography_core::set_visualizer_factory([&](const QString& dir) {
        return std::make_unique<ProbeVisualizer>(dir, [&] {
            // The application object lives in the window's thread, so equality here means the
            // import is drawing where it would block the interface.
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) drawn_on_window_thread = true;
            // Waits at most 500 times 10 ms, about 5 seconds. If the import ran on the window's
            // thread, the watch timer could not fire; the loop would then run out and the
            // expectations would fail, but the test would not hang.
            for (int i = 0; i < 500 && !window_saw_work; ++i) QThread::msleep(10);
        });
    });
    const QString xref = tms4_export();
    ImageSlotLabel* slot = dialog_->od_image_label1;

    // The order matters: the first step leaves the baseline on the slot, and only then does the
    // choice dialog offer the follow-up button that the second step looks for.
    struct Step {
        const char* button;
        const char* working;
    } steps[] = {{"📊 Import Baseline Topography", "⏳ Importing the baseline topography..."},
                 {"🔄 Import Follow-up Topography", "⏳ Calculating the differential analysis..."}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button);
        // Reset for each step, otherwise the drawing of the second import would not wait and the
        // watcher would skip its checks.
        window_saw_work = false;
        MessageRecorder boxes;
        FileDialogAnswerer files;
        files.answer_next({xref});
        std::unique_ptr<QDialog> choice = flows_->make_import_dialog(slot);
        // Shown explicitly, because isVisible() is used below to tell whether the window withstood
        // being closed.
        choice->show();
        QPushButton* start = button(choice.get(), u8(step.button));
        ASSERT_NE(start, nullptr);

        QString working_text;
        bool buttons_off = false, busy_cursor = false, stayed_open = false;
        QTimer watch;
        // An interval of 0 fires whenever the event loop has nothing else to do, so the working
        // panel is noticed soon after it appears.
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* panel = choice->findChild<QWidget*>("differential_working");
            // Returns until the panel exists, and again once it has been examined, so the checks
            // below run once in each step.
            if (!panel || window_saw_work) return;
            working_text = panel->findChild<QLabel*>()->text();
            buttons_off = !start->isEnabled();
            busy_cursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            // Neither closing the window nor Escape may end the dialog while the import still uses
            // it. Both are tried before the flag is set, since setting it lets the drawing thread
            // finish.
            choice->close();
            QTest::keyClick(choice.get(), Qt::Key_Escape);
            stayed_open = choice->isVisible();
            window_saw_work = true;
        });
        watch.start();
        ModalScript script;  // the statistics pop-up of the follow-up
        script.run([&] { start->click(); });
        watch.stop();

        EXPECT_TRUE(window_saw_work);
        EXPECT_FALSE(drawn_on_window_thread);
        EXPECT_EQ(working_text, u8(step.working));
        EXPECT_TRUE(buttons_off);
        EXPECT_TRUE(busy_cursor);
        EXPECT_TRUE(stayed_open);
        // Done: the indication is gone before the outcome is told, and the import went through.
        EXPECT_EQ(choice->findChild<QWidget*>("differential_working"), nullptr);
        // The override cursor is application-wide, so one left behind would show the whole program
        // as busy. Null means each override set for the import has been taken back.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.messages().front().kind, dialog_seam::MessageKind::Information);
        EXPECT_EQ(choice->result(), QDialog::Accepted);
    }
}

// ------------------------------------------------------------------ follow-up import

TEST_F(DifferentialFlowsTest, BaselineAndChangedFollowupGiveTheStandardAnalysis)
{
    // The painted figures and the real report are needed here, because the test opens the images
    // and checks the size of the PDF.
    use_real_figures();
    const double change = -1.25;  // a central flattening of 1.25 D
    struct Device {
        // The exports are held as functions and not as paths, because the loop clears the working
        // folder for each device. They are therefore written only after the clearing.
        const char* name;
        std::function<QString()> before, after;
        bool right_eye;
    };
    const Device devices[] = {
        {"TMS-4", [] { return tms4_export(); }, [&] { return tms4_followup_export(change); }, true},
        {"Medmont", [] { return medmont_export("before_OS", 0.0); },
         [&] { return medmont_export("after_OS", change); }, false},
    };
    for (const Device& device : devices) {
        SCOPED_TRACE(device.name);
        clear_workdir();
        // The flows are released before the dialog is replaced, since they refer to the old one. A
        // new dialog gives the second device slots without any leftovers of the first.
        flows_.reset();
        dialog_ = std::make_unique<AddLensDialog>(nullptr, "AB 12");
        dialog_->resize(1400, 650);
        flows_ = std::make_unique<DifferentialFlows>(*dialog_);
        const QString eye = device.right_eye ? "OD" : "OS";
        ImageSlotLabel* slot = device.right_eye ? dialog_->od_image_label1 : dialog_->os_image_label1;
        // The follow-up starts from the second slot of the eye while the baseline sits on the
        // first, which shows that the result goes to the chosen slot.
        ImageSlotLabel* target = device.right_eye ? dialog_->od_image_label2 : dialog_->os_image_label2;
        {
            MessageRecorder boxes;
            // Done in a scope of its own, so this recorder is gone before the next one starts
            // collecting the boxes of the follow-up.
            import_baseline(slot, device.before(), boxes);
            ASSERT_EQ(boxes.messages().size(), 1u);
            EXPECT_EQ(boxes.last().title, "Import Successful");
        }
        ASSERT_TRUE(slot->pivot_path.has_value());
        const QString baseline = *slot->pivot_path;

        MessageRecorder boxes;
        // Ok closes the summary without opening the gallery. Open would bring up a further modal
        // window.
        boxes.answer_next(QMessageBox::Ok);
        std::unique_ptr<QDialog> choice = import_followup(target, device.after());
        ASSERT_EQ(boxes.messages().size(), 1u);
        const auto& box = boxes.last();
        EXPECT_EQ(box.kind, dialog_seam::MessageKind::Information);
        EXPECT_EQ(box.parent, choice.get());
        EXPECT_EQ(box.title, "Differential analysis completed successfully!");
        // The Open button is only a carrier for the gallery: its text is replaced, but the answer
        // still comes back as the standard button.
        EXPECT_EQ(box.buttons, QMessageBox::Open | QMessageBox::Ok);
        EXPECT_EQ(box.button_texts.value(QMessageBox::Open), u8("📊 Differential image"));
        EXPECT_EQ(choice->result(), QDialog::Accepted);

        // The figure goes to the slot the import was started from; the baseline stays.
        EXPECT_EQ(slot->pivot_path, baseline);
        ASSERT_TRUE(target->image_path && target->differential_path && target->all_images);
        EXPECT_EQ(target->image_type, QString("differential_topo"));
        EXPECT_TRUE(QFileInfo(*target->image_path).fileName().startsWith("differential_AB_12_" + eye + "_"));
        EXPECT_FALSE(target->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(target->styleSheet().contains("2px solid #007bff"));
        EXPECT_FALSE(target->pivot_path.has_value());

        // The standard analysis, measuring the change that was made.
        const auto written = json_file::read_json(*target->differential_path);
        ASSERT_TRUE(written.has_value());
        EXPECT_TRUE(QFileInfo(*target->differential_path).fileName().startsWith("AB_12_" + eye + "_differential_"));
        EXPECT_FALSE(written->contains("header"));
        const Json& stats = (*written)["statistics"];
        // value() falls back to 0 when the count is missing, so the check on the next line fails
        // instead of an exception being thrown.
        const int points = stats.value("total_points", 0);
        EXPECT_GT(points, 1000);
        // The known change of -1.25 D has to come back as the mean within 0.05, so between -1.30
        // and -1.20. The tolerance leaves room for what reading and comparing the two point sets
        // loses.
        EXPECT_NEAR(stats["curvature_change_mean"].get<double>(), change, 0.05);
        EXPECT_EQ((*written)["metadata"]["patient"]["name"], "AB 12");
        EXPECT_EQ((*written)["metadata"]["topograph_type"], device.right_eye ? "TMS4" : "Medmont");

        // Its four figures and its report.
        std::vector<QString> keys;
        for (const auto& [key, path] : *target->all_images) {
            keys.push_back(key);
            EXPECT_FALSE(QImage(path).isNull()) << key.toStdString();
        }
        // The order is part of the rule: the first entry is the figure the slot shows, and the
        // gallery follows the same order.
        EXPECT_EQ(keys, (std::vector<QString>{"differential_map", "comparison", "elevation_diff", "statistics"}));
        EXPECT_EQ(target->all_images->front().second, *target->image_path);
        const QStringList reports =
            QDir(work("data/differential/reports")).entryList({"AB_12_" + eye + "_report_*.pdf"}, QDir::Files);
        ASSERT_EQ(reports.size(), 1);
        EXPECT_GT(QFileInfo(work("data/differential/reports/" + reports[0])).size(), 1000);

        // An analysis written in the same second as an earlier one is numbered.
        const QRegularExpression summary(
            u8("^✅ Differential topography calculated!\n\nStatistics:\n"
               "• Δ Mean curvature: -1\\.\\d{3} ± \\d\\.\\d{3} D\n"
               "• Δ Mean elevation: -?0\\.000 ± 0\\.000 mm\n"
               "• Points analyzed: ") +
            QString::number(points) +
            u8("\n\nGenerated files:\n"
               "• Differential pivot: AB_12_") + eye + u8("_differential_\\d{8}_\\d{6}(_\\d+)?\\.json\n"
               "• 4 visualization images\n"
               "• Report: ") + QRegularExpression::escape(reports[0]) + "$");
        // The pattern accepts "-0.000" for the elevation, since a tiny negative mean prints that
        // way. The number of points is the one read from the written file, so box and file have to
        // agree.
        EXPECT_TRUE(summary.match(box.text).hasMatch()) << box.text.toStdString();

        // The analysis joins the wearer's history.
        const auto history = differential_topography_core::load_differential_history("AB 12", eye);
        // The history is expected to have its newest entry first, so front() has to be the
        // analysis just made.
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.front()["statistics"]["total_points"], points);

        // A dialog opened later for the same wearer finds that baseline; one for another wearer does not.
        for (const char* wearer : {"AB 12", "AB 1", "AB", "AB 123"}) {
            // The other names share a beginning with "AB 12": AB and AB 1 are shorter, AB 123 is
            // longer. A search that compared prefixes would hand them this wearer's baseline.
            AddLensDialog later(nullptr, wearer);
            ImageSlotLabel* later_slot = device.right_eye ? later.od_image_label1 : later.os_image_label1;
            const auto found = DifferentialFlows(later).find_baseline_pivot_file(later_slot).second;
            if (std::string(wearer) == "AB 12") {
                ASSERT_TRUE(found.has_value());
                EXPECT_EQ(QFileInfo(*found).canonicalFilePath(), QFileInfo(baseline).canonicalFilePath());
            } else {
                EXPECT_FALSE(found.has_value()) << wearer;
            }
        }
    }
}

TEST_F(DifferentialFlowsTest, ExaminationsThatCannotBeComparedAreNeverReportedAsAnAnalysis)
{
    use_figures(true);
    const QString xref = tms4_export();
    const Json far_patch = [] {
        Json pts = Json::array();
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                // A grid of 5 by 5 points with x from 20 to 21 and y from 0 to 1. It has enough
                // points, not all on one line, so it passes the first check and fails only because
                // it lies outside the area the export covers.
                const double x = 20 + 0.25 * i, y = 0.25 * j;
                pts.push_back({{"x", x}, {"y", y}, {"z", 43.0}});
            }
        return pts;
    }();
    struct Case {
        const char* what;
        Json baseline;
        const char* reason_en;
        const char* reason_zh;
    };
    // In the first case the third point has no z, which leaves two usable ones. In the third the
    // keratometry belongs to OS while the slot is OD. In the fourth the metadata name OS, yet the
    // baseline is still offered because the slot property points to it; the refusal comes at the
    // comparison.
    const Case cases[] = {
        {"two usable points",
         {{"header", {{"keratometry", {{"k_flat", 7.8}}}}},
          {"points", Json::array({{{"x", 0.0}, {"y", 1.0}, {"z", 43.0}}, {{"x", 1.0}, {"y", 0.0}, {"z", 43.0}},
                                  {{"x", 1.0}, {"y", 1.0}}})}},
         "The baseline holds too few usable points for this eye (at least 3, not all on one line).",
         "基线中该眼的可用测量点太少（至少需要3个且不全在一条直线上）。"},
        {"no area in common",
         {{"header", {{"keratometry", {{"k_flat", 7.8}}}}}, {"points", far_patch}},
         "The two examinations have no measured area in common.", "两次检查没有共同的测量区域。"},
        {"neither points nor keratometry of the eye",
         {{"header", {{"keratometry", {{"OS", {{"k_flat", 7.8}}}}}}}, {"points", Json::array()}},
         "The baseline file holds neither measured points nor keratometry for this eye.",
         "基线文件中没有该眼的测量点或角膜曲率数据。"},
        {"the other eye's examination",
         {{"header", {{"keratometry", {{"k_flat", 7.8}}}}},
          {"points", Json::array({{{"x", 0.0}, {"y", 1.0}, {"z", 43.0}}})},
          {"metadata", {{"eye", "OS"}}}},
         "The baseline file describes the other eye.", "基线文件属于另一只眼。"},
    };
    ImageSlotLabel* slot = dialog_->od_image_label1;
    for (const char* language : {"en", "zh"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + language);
            translations::save_language(language);
            QDir(work("data")).removeRecursively();
            write_json_file("data/baselines/given.json", c.baseline);
            // The file's name matches no search rule, so the slot property alone brings it in.
            // This lets the test use baselines that a folder search might pass over.
            slot->pivot_path = work("data/baselines/given.json");

            MessageRecorder boxes;
            std::unique_ptr<QDialog> choice = import_followup(slot, xref);
            ASSERT_EQ(boxes.messages().size(), 1u);
            // A refusal is a warning that gives its reason, not a critical error, and its text has
            // to follow the language in full.
            EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Warning);
            const bool zh = std::string(language) == "zh";
            EXPECT_EQ(boxes.last().title, zh ? u8("错误") : QString("Error"));
            EXPECT_EQ(boxes.last().text,
                      zh ? u8("❌ 基线与随访检查无法比较。\n\n") + u8(c.reason_zh)
                         : u8("❌ The baseline and follow-up examinations could not be compared.\n\n") +
                               u8(c.reason_en));
            EXPECT_EQ(choice->result(), QDialog::Rejected);
            EXPECT_FALSE(slot->image_type.has_value());
            EXPECT_FALSE(slot->differential_path.has_value());
            // Nothing that looks like a result may be left on disk, or it could later be taken for
            // a real analysis in the wearer's history.
            EXPECT_TRUE(QDir(work("data/differential/pivots")).entryList({"*_differential_*"}, QDir::Files).isEmpty());
            EXPECT_TRUE(QDir(work("data/differential/images")).entryList(QDir::Files).isEmpty());
        }
}

TEST_F(DifferentialFlowsTest, TheWearersNameIsOnEveryFileTitleAndHistoryRow)
{
    use_real_figures();
    const QString name = u8("张小明");  // nothing of it is left in an ASCII clean name
    // Released first, because the next line destroys the dialog the flows refer to.
    flows_.reset();
    dialog_ = std::make_unique<AddLensDialog>(nullptr, name);
    dialog_->wearer_id = 41;
    dialog_->resize(1400, 650);
    flows_ = std::make_unique<DifferentialFlows>(*dialog_);
    const QString xref = tms4_export();
    ImageSlotLabel* slot = dialog_->od_image_label1;
    {
        MessageRecorder boxes;
        import_baseline(slot, xref, boxes);
    }
    ASSERT_TRUE(slot->pivot_path.has_value());

    MessageRecorder boxes;
    FileDialogAnswerer files;
    // A follow-up with a real change of -0.5 D, written to its own folder so that the baseline's
    // export stays as it was.
    files.answer_next({tms4_followup_export(-0.5)});
    std::unique_ptr<QDialog> choice = flows_->make_import_dialog(dialog_->od_image_label2);
    ModalScript script;  // the statistics pop-up, titled with the wearer
    script.run([&] { button(choice.get(), u8("🔄 Import Follow-up Topography"))->click(); });
    ASSERT_EQ(boxes.messages().size(), 1u) << boxes.last().text.toStdString();
    // The single window is the statistics pop-up, closed by the script's default. No answer was
    // queued for the summary, and the count shows that no gallery opened.
    ASSERT_EQ(script.titles.size(), 1u);
    EXPECT_TRUE(script.titles[0].endsWith(name + " (OD)")) << script.titles[0].toStdString();

    QStringList written;
    for (const char* folder : {"pivots", "images", "reports"})
        written += QDir(work("data/differential/") + folder).entryList(QDir::Files);
    // baseline, follow-up and differential pivots; the baseline image and four figures; the report
    ASSERT_EQ(written.size(), 9) << written.join(" ").toStdString();
    for (const QString& file : written) {
        // The name has to be followed by the eye, so a file that merely mentions the wearer
        // somewhere else would not pass.
        EXPECT_TRUE(file.contains(name + "_OD_")) << file.toStdString();
        EXPECT_FALSE(file.contains("Unknown")) << file.toStdString();
    }
    const auto differential = json_file::read_json(*dialog_->od_image_label2->differential_path);
    ASSERT_TRUE(differential.has_value());
    // Json keeps text as UTF-8 in a std::string, so the QString is converted before comparing.
    EXPECT_EQ((*differential)["metadata"]["patient"]["name"], name.toStdString());
    const auto history = differential_topography_core::load_differential_history(name, "OD");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front()["differential_data"]["metadata"]["patient"]["name"], name.toStdString());

    // Another all-Chinese wearer never meets this baseline.
    AddLensDialog other(nullptr, u8("李四"));
    other.wearer_id = 42;
    EXPECT_FALSE(DifferentialFlows(other).find_baseline_pivot_file(other.od_image_label1).second.has_value());
    // This dialog gets no id by hand, which shows that the Chinese name in the file name is enough
    // to find the baseline again.
    AddLensDialog same(nullptr, name);
    EXPECT_TRUE(DifferentialFlows(same).find_baseline_pivot_file(same.od_image_label1).second.has_value());
}

namespace {

// A two-eye baseline: keratometry by eye and points tagged with their eye.
Json multi_eye_baseline(const Json& od_pivot, bool with_od_points)
{
    Json points = Json::array();
    if (with_od_points)
        for (Json p : od_pivot["points"]) {
            // The loop works on a copy, so tagging a point does not change the caller's pivot. The
            // tag lets a point be assigned to its eye in a file that is meant for both.
            p["eye"] = "OD";
            points.push_back(std::move(p));
        }
    return {{"header",
             {{"patient", {{"name", "AB 12"}}},
              {"keratometry", {{"OD", {{"k_steep", 44.0}, {"k_flat", 42.0}, {"axe_steep", 90}}}}}}},
            {"points", std::move(points)},
            {"metadata", Json::object()}};
}

}  // namespace

// The baseline has keratometry for OD but no points, so the comparison has to be modelled. The
// test follows the whole chain of windows: pop-up, summary box, then the gallery opened from that
// box.
TEST_F(DifferentialFlowsTest, FollowupWithVirtualDifferentialShowsStatisticsPopupAndGallery)
{
    use_figures(true);
    const QString xref = tms4_export();
    {
        MessageRecorder boxes;
        // Imported on the other eye, so its file and slot property do not count for OD and the
        // search there has to arrive at AB_12_multi.json.
        import_baseline(dialog_->os_image_label1, xref, boxes);  // a real pivot to borrow points from
    }
    const auto pivot = json_file::read_json(*dialog_->os_image_label1->pivot_path);
    ASSERT_TRUE(pivot.has_value());
    write_json_file("data/pivots/AB_12_multi.json", multi_eye_baseline(*pivot, false));

    MessageRecorder boxes;
    boxes.answer_next(QMessageBox::Open);  // the gallery button
    FileDialogAnswerer files;
    files.answer_next({xref});
    std::unique_ptr<QDialog> choice = flows_->make_import_dialog(dialog_->od_image_label1);
    ASSERT_TRUE(choice_text(choice.get()).contains(u8("📁 AB_12_multi.json")));

    ModalScript script;
    // The handlers are used in the order the windows open. The pop-up has to be closed first,
    // since the summary box and the gallery come after it.
    script.then([](QDialog* popup) { popup->reject(); });  // statistics pop-up
    int gallery_blocks = -1;
    script.then([&](QDialog* gallery) {                   // gallery
        // Counted inside the handler, while the gallery still exists. The start value of -1 tells
        // a gallery that never opened from one without pictures.
        gallery_blocks = gallery->findChildren<QLabel*>("gallery_image").size();
        gallery->accept();
    });
    script.run([&] { button(choice.get(), u8("🔄 Import Follow-up Topography"))->click(); });

    ASSERT_EQ(script.titles.size(), 2u);
    EXPECT_TRUE(script.titles[0].endsWith("AB 12 (OD)")) << script.titles[0].toStdString();
    // The pop-up is a window without a parent, unlike the gallery, which belongs to the dialog.
    EXPECT_EQ(script.parents[0], "none");
    EXPECT_EQ(script.titles[1], u8("Differential Image Gallery"));
    EXPECT_EQ(script.parents[1], "AddLensDialog");
    EXPECT_EQ(gallery_blocks, 2);  // the follow-up map and the statistics; the others were not drawn

    ASSERT_EQ(boxes.messages().size(), 1u);
    const auto written = json_file::read_json(*dialog_->od_image_label1->differential_path);
    ASSERT_TRUE(written.has_value());
    const Json& stats = (*written)["statistics"];
    ASSERT_TRUE(stats.contains("curvature_change_mean"));
    // The expected text is built from the written file with three decimals, so the box has to show
    // the stored values and not ones calculated separately.
    const QString expected_mean = QString::number(stats["curvature_change_mean"].get<double>(), 'f', 3) +
                                  u8(" ± ") + QString::number(stats["curvature_change_std"].get<double>(), 'f', 3);
    EXPECT_TRUE(boxes.last().text.contains(u8("• Δ Mean curvature: ") + expected_mean + " D\n"))
        << boxes.last().text.toStdString();
    // The modelled comparison counts the follow-up points it used.
    EXPECT_GT(stats["points_analyzed"].get<int>(), 100);
    // A comparison modelled from keratometry has no elevation to compare, so both elevation
    // figures read 0.000 in the summary.
    EXPECT_TRUE(boxes.last().text.contains(u8("• Δ Mean elevation: 0.000 ± 0.000 mm\n• Points analyzed: ") +
                                           QString::number(stats["points_analyzed"].get<int>()) + "\n"))
        << boxes.last().text.toStdString();
    EXPECT_EQ(choice->result(), QDialog::Accepted);
}

TEST_F(DifferentialFlowsTest, StandardAnalysisShowsTheCurvatureChangeMap)
{
    use_figures(true);
    const QString xref = tms4_export();
    {
        MessageRecorder boxes;
        import_baseline(dialog_->os_image_label1, xref, boxes);
    }
    const auto pivot = json_file::read_json(*dialog_->os_image_label1->pivot_path);
    ASSERT_TRUE(pivot.has_value());
    // The OS slot lets go of its pivot, so the merged file below is the only baseline that plays a
    // part. Its points come from the OS examination and are tagged OD, which is enough to have
    // measured points on both sides.
    dialog_->os_image_label1->pivot_path.reset();
    write_json_file("data/pivots/AB_12_both.json", multi_eye_baseline(*pivot, true));

    MessageRecorder boxes;
    FileDialogAnswerer files;
    files.answer_next({xref});
    std::unique_ptr<QDialog> choice = flows_->make_import_dialog(dialog_->od_image_label1);
    ModalScript script;  // statistics pop-up, closed
    script.run([&] { button(choice.get(), u8("🔄 Import Follow-up Topography"))->click(); });
    ASSERT_EQ(boxes.messages().size(), 1u) << boxes.last().text.toStdString();
    EXPECT_EQ(boxes.last().title, "Differential analysis completed successfully!");
    EXPECT_EQ(script.titles.size(), 1u);

    ImageSlotLabel* slot = dialog_->od_image_label1;
    ASSERT_TRUE(slot->image_path.has_value());
    EXPECT_TRUE(QFileInfo(*slot->image_path).fileName().startsWith("differential_OD_"));
    // With points on both sides the curvature map can be drawn and leads the list. In the modelled
    // case above it was missing.
    EXPECT_EQ(slot->all_images->front().first, "differential_map");
    // The pattern demands a first digit other than 0, so an analysis of no points would fail here.
    EXPECT_TRUE(boxes.last().text.contains(QRegularExpression(u8("Points analyzed: [1-9]\\d*\n"))));
}

TEST_F(DifferentialFlowsTest, FollowupWithoutFiguresStillReportsTheAnalysis)
{
    const QString xref = tms4_export();
    ImageSlotLabel* slot = dialog_->od_image_label1;
    {
        MessageRecorder boxes;
        import_baseline(slot, xref, boxes);
    }
    ASSERT_TRUE(slot->pivot_path.has_value());

    MessageRecorder boxes;
    boxes.answer_next(QMessageBox::Open);
    FileDialogAnswerer files;
    files.answer_next({xref});
    std::unique_ptr<QDialog> choice = flows_->make_import_dialog(slot);
    ModalScript script;
    int gallery_blocks = -1;
    // The first handler goes to the gallery, not to a statistics pop-up: without figures no pop-up
    // opens, which the list of titles confirms below.
    script.then([&](QDialog* gallery) {
        gallery_blocks = gallery->findChildren<QLabel*>("gallery_image").size();
        gallery->reject();
    });
    script.run([&] { button(choice.get(), u8("🔄 Import Follow-up Topography"))->click(); });

    ASSERT_EQ(boxes.messages().size(), 1u);
    // The count covers the four kinds of figure, drawn or not, which is why the gallery below has
    // no picture. The text ends here because no report generator is set and no report line
    // follows.
    EXPECT_TRUE(boxes.last().text.endsWith(u8("• 4 visualization images")));
    EXPECT_EQ(script.titles, std::vector<QString>{u8("Differential Image Gallery")});
    EXPECT_EQ(gallery_blocks, 0);
    EXPECT_EQ(choice->result(), QDialog::Accepted);
    // Nothing to show: the slot keeps what it had.
    EXPECT_FALSE(slot->image_type.has_value());
    EXPECT_FALSE(slot->differential_path.has_value());
    EXPECT_TRUE(slot->pixmap(Qt::ReturnByValue).isNull());
}

// Checks that each failure ends in one box, or none on cancel, and leaves the slot and the choice
// dialog as they were. The first block calls the flow directly, the table goes through the button.
TEST_F(DifferentialFlowsTest, FollowupFailuresAndTheirBoxes)
{
    const QString xref = tms4_export();
    const QString matrix = QFileInfo(xref).path() + "/RAD_1_EXAM0001.dat";
    ImageSlotLabel* slot = dialog_->od_image_label1;

    const QString required_title = "Baseline topography required";
    const QString required_text = u8("⚠️ Please first import a baseline topography for this eye");

    // No baseline at all: the warning, and no file is asked for.
    {
        MessageRecorder boxes;
        FileDialogAnswerer files;
        // A bare QDialog stands in for the choice dialog. The real one would offer the baseline
        // import here, so the follow-up could not be started from it.
        QDialog choice;
        flows_->import_followup_topography_ui(slot, &choice);
        EXPECT_TRUE(files.requests().empty());
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Warning);
        EXPECT_EQ(boxes.last().title, required_title);
        EXPECT_EQ(boxes.last().text, required_text);
        EXPECT_EQ(choice.result(), QDialog::Rejected);
    }

    struct Case {
        const char* what;
        QString file;
        bool remove_baseline;  // after the choice dialog was built
        bool failing_figures;
        bool block_folder;
        std::optional<dialog_seam::MessageKind> kind;
        QString title;
        QString text;  // a regular expression
        // Has a default so that only the one case that needs it has to name it.
        bool empty_baseline = false;
    };
    const Case cases[] = {
        {"cancelled", QString(), false, false, false, std::nullopt, QString(), QString()},
        {"the baseline vanished meanwhile", xref, true, false, false, dialog_seam::MessageKind::Warning,
         required_title, QRegularExpression::escape(required_text)},
        {"the export gives nothing", matrix, false, false, false, dialog_seam::MessageKind::Warning, "Error",
         u8("^❌ Unable to generate differential analysis$")},
        {"a figure fails", xref, false, true, false, dialog_seam::MessageKind::Warning, "Error",
         u8("^❌ Unable to generate differential analysis$")},
        {"a baseline with nothing of the eye", xref, false, false, false, dialog_seam::MessageKind::Warning, "Error",
         u8("^❌ The baseline and follow-up examinations could not be compared\\.\n\nThe baseline file holds "
            "neither measured points nor keratometry for this eye\\.$"),
         true},
        {"the differential folder cannot be made", xref, false, false, true, dialog_seam::MessageKind::Critical,
         "Error", u8("^❌ Error during differential calculation: Impossible de créer le dossier")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(work("data")).removeRecursively();
        // Keratometry alone (radii in mm) is enough for the modelled comparison.
        const Json keratometry = c.empty_baseline ? Json::object() : Json{{"k_flat", 7.8}, {"k_steep", 7.5}};
        // The keratometry key is present even when its object is empty, so the search accepts the
        // file and the refusal comes from the comparison.
        write_json_file("data/pivots/AB_12_OD_base.json", {{"header", {{"keratometry", keratometry}}}});
        if (c.block_folder) write_text_file("data/differential", "x");
        // Figures are switched on only in order to fail; in the other cases there is no
        // visualizer. This also undoes the failing one left by the case before.
        use_figures(c.failing_figures, c.failing_figures);

        MessageRecorder boxes;
        FileDialogAnswerer files;
        files.answer_next(c.file.isEmpty() ? QStringList() : QStringList{c.file});
        std::unique_ptr<QDialog> choice = flows_->make_import_dialog(slot);
        // Removed after the dialog was built, so the follow-up button is there although its
        // baseline is gone. The flow has to look for the baseline again when the button is
        // clicked.
        if (c.remove_baseline) QFile::remove(work("data/pivots/AB_12_OD_base.json"));
        // No ModalScript is needed, since none of these cases gets as far as the statistics pop-up
        // or the gallery.
        button(choice.get(), u8("🔄 Import Follow-up Topography"))->click();

        if (!c.kind) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.messages().size(), 1u);
            EXPECT_EQ(boxes.last().kind, *c.kind);
            EXPECT_EQ(boxes.last().title, c.title);
            EXPECT_EQ(boxes.last().parent, choice.get());
            EXPECT_TRUE(boxes.last().text.contains(QRegularExpression(c.text))) << boxes.last().text.toStdString();
        }
        EXPECT_EQ(choice->result(), QDialog::Rejected);
        EXPECT_FALSE(slot->image_type.has_value());
        EXPECT_FALSE(slot->differential_path.has_value());
    }
}

// ------------------------------------------------------------------ gallery and full-screen view

TEST_F(DifferentialFlowsTest, GalleryShowsTheFiguresThatExistInMapOrder)
{
    // make_png saves without creating folders, so this one is made first.
    QDir().mkpath(work("data/figures"));
    const QString map = make_png(work("data/figures/map.png"), 1600, 900);
    const QString stats = make_png(work("data/figures/stats.png"), 300, 200);
    const QString kerato = make_png(work("data/figures/k.png"), 50, 50);
    const DifferentialImages images{{"statistics", stats},
                                    {"comparison", ""},
                                    {"differential_map", map},
                                    {"elevation_diff", work("data/figures/gone.png")},
                                    {"keratometry_changes", kerato}};
    std::unique_ptr<QDialog> gallery = flows_->make_images_gallery(images);
    EXPECT_EQ(gallery->windowTitle(), u8("Differential Image Gallery"));
    EXPECT_EQ(gallery->parentWidget(), dialog_.get());
    EXPECT_TRUE(gallery->isModal());
    EXPECT_EQ(gallery->minimumSize(), QSize(1200, 800));

    QStringList titles;
    for (QLabel* l : gallery->findChildren<QLabel*>("gallery_title")) titles << l->text();
    // The entry with an empty path and the one whose file is missing are left out without a gap.
    // The remaining three keep the order of the list they were given in, statistics first.
    EXPECT_EQ(titles, QStringList({u8("📊 Statistical Analysis"), u8("🎯 Main Differential Map"),
                                   "Keratometry Changes"}));
    const auto pictures = gallery->findChildren<QLabel*>("gallery_image");
    ASSERT_EQ(pictures.size(), 3);
    // 1600 x 900 into 800 x 600: the smaller of the factors 0.5 and 0.667 applies, which gives 800
    // x 450.
    EXPECT_EQ(pictures[1]->pixmap(Qt::ReturnByValue).size(), QSize(800, 450));  // fitted into 800 x 600
    // Small pictures are enlarged too: for 50 x 50 the smaller factor is 12, limited by the
    // height, which gives 600 x 600.
    EXPECT_EQ(pictures[2]->pixmap(Qt::ReturnByValue).size(), QSize(600, 600));
    EXPECT_EQ(button_texts(gallery.get()), QStringList{"Close"});

    // Any mouse button on a picture opens its full-screen view.
    ModalScript script;
    QSize shown;
    script.then([&](QDialog* preview) {
        shown = preview->findChild<QLabel*>("preview_image")->pixmap(Qt::ReturnByValue).size();
        preview->reject();
    });
    // The press alone opens the view and does not return until it is closed, so it has to run
    // inside the script.
    script.run([&] { QTest::mousePress(pictures[1], Qt::RightButton); });
    ASSERT_EQ(script.titles, std::vector<QString>{"Image Preview"});
    EXPECT_EQ(script.parents, std::vector<QString>{"AddLensDialog"});
    EXPECT_FALSE(shown.isEmpty());

    button(gallery.get(), "Close")->click();
    EXPECT_EQ(gallery->result(), QDialog::Accepted);
}

TEST_F(DifferentialFlowsTest, FullScreenViewFitsNinetyPercentOfTheScreen)
{
    QDir().mkpath(work("data/figures"));
    const QString wide = make_png(work("data/figures/wide.png"), 4000, 1000);

    // A missing file and an empty path both give no dialog, so callers have to check the result.
    // The showing variant below then opens no window at all.
    EXPECT_EQ(flows_->make_image_fullscreen(work("data/figures/none.png")), nullptr);
    EXPECT_EQ(flows_->make_image_fullscreen(QString()), nullptr);
    ModalScript nothing;
    nothing.run([&] { flows_->show_image_fullscreen_path(work("data/figures/none.png")); });
    EXPECT_TRUE(nothing.titles.empty());

    std::unique_ptr<QDialog> preview = flows_->make_image_fullscreen(wide);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->windowTitle(), "Image Preview");
    EXPECT_EQ(preview->parentWidget(), dialog_.get());
    EXPECT_EQ(preview->minimumSize(), QSize(800, 600));
    EXPECT_TRUE(preview->styleSheet().contains("#1a1a1a"));
    EXPECT_EQ(preview->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    QScreen* screen = preview->screen() ? preview->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    // The limits are cut to whole pixels before scaling. On a screen of 800 x 800, for example,
    // they are 720 x 720, and the picture of 4000 x 1000 becomes 720 x 180.
    const QSize expected = QSize(4000, 1000).scaled(static_cast<int>(area.width() * 0.9),
                                                    static_cast<int>(area.height() * 0.9), Qt::KeepAspectRatio);
    EXPECT_EQ(preview->findChild<QLabel*>("preview_image")->pixmap(Qt::ReturnByValue).size(), expected);
}

TEST(DifferentialFlowTexts, SummaryBoxShowsItsOwnButtonTexts)
{
    // The real box, as the summary asks for it: the answer is the button pressed.
    for (const bool gallery : {true, false}) {
        dialog_seam::MessageRequest request;
        request.title = "Done";
        request.text = "Summary";
        request.buttons = QMessageBox::Open | QMessageBox::Ok;
        request.default_button = QMessageBox::Ok;
        request.button_texts = {{QMessageBox::Open, u8("📊 Differential image")}, {QMessageBox::Ok, "OK"}};
        QStringList shown;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Waits for the box and then acts only once: as soon as the texts are collected,
            // further ticks return at once.
            if (!box || !shown.isEmpty()) return;
            for (QAbstractButton* b : box->buttons()) shown << b->text();
            // The button is found by its standard role and not by its text, which works because
            // the custom text does not change the role.
            box->button(gallery ? QMessageBox::Open : QMessageBox::Ok)->click();
        });
        timer.start();
        const auto answer = dialog_seam::show_message(request);
        timer.stop();
        // The order of the buttons in a message box depends on the platform's style, so the texts
        // are sorted before they are compared.
        shown.sort();
        EXPECT_EQ(shown, QStringList({"OK", u8("📊 Differential image")}));
        EXPECT_EQ(answer, gallery ? QMessageBox::Open : QMessageBox::Ok);
    }
}

TEST(DifferentialFlowTexts, SummaryAndGalleryTitles)
{
    // This is a plain TEST without the fixture, so it sets the language itself and has to put
    // French back at the end.
    translations::save_language("en");
    // Values chosen for rounding to three decimals: -1.23456 becomes -1.235 and 0.0004 becomes
    // 0.000. The maximum is an extra key that must not appear in the text.
    const Json stats = {{"curvature_change_mean", -1.23456}, {"curvature_change_std", 0.5},
                        {"elevation_change_mean", 0.0004},   {"elevation_change_std", 0.01},
                        {"total_points", 1234},              {"curvature_change_max", 3}};
    EXPECT_EQ(differential_topography_core::followup_summary_text(stats, "/x/y/P_OD_differential_1.json", 4),
              u8("✅ Differential topography calculated!\n\nStatistics:\n"
                 "• Δ Mean curvature: -1.235 ± 0.500 D\n"
                 "• Δ Mean elevation: 0.000 ± 0.010 mm\n"
                 "• Points analyzed: 1234\n\nGenerated files:\n"
                 "• Differential pivot: P_OD_differential_1.json\n"
                 "• 4 visualization images"));
    // Missing (or unusable) values count as 0.
    const QString empty = differential_topography_core::followup_summary_text(
        {{"curvature_change_mean", nullptr}}, "", 0);
    // The curvature value is null and the others are missing, so both lines have to show zeros.
    // Counting two matches covers curvature and elevation together.
    EXPECT_EQ(empty.count(u8("0.000 ± 0.000")), 2);
    EXPECT_TRUE(empty.contains("Points analyzed: 0\n"));
    EXPECT_TRUE(empty.endsWith(u8("• 0 visualization images")));
    // A modelled comparison's count, and the report when one was written.
    const QString modelled = differential_topography_core::followup_summary_text(
        {{"curvature_change_mean", 0.5}, {"points_analyzed", 812}}, "/x/P_OD_differential_1.json", 4,
        "/x/reports/P_OD_report_1.pdf");
    // Without total_points the count is taken from points_analyzed, the key the modelled
    // comparison writes.
    EXPECT_TRUE(modelled.contains("Points analyzed: 812\n"));
    EXPECT_TRUE(modelled.endsWith(u8("• 4 visualization images\n• Report: P_OD_report_1.pdf"))) << modelled.toStdString();

    struct Title {
        const char* key;
        const char* title;
    };
    // The last key has no title of its own. It is expected to come out with blanks for the
    // underscores and capital initials, so a new kind of figure still gets a readable heading.
    for (const Title& c : {Title{"differential_map", "🎯 Main Differential Map"},
                           Title{"comparison", "🔍 Comparative View"},
                           Title{"elevation_diff", "📏 Elevation Difference"},
                           Title{"statistics", "📊 Statistical Analysis"},
                           Title{"followup_topography", "Follow-up Topography"},
                           Title{"keratometry_changes", "Keratometry Changes"},
                           Title{"new_figure_kind", "New Figure Kind"}})
        EXPECT_EQ(differential_topography_core::gallery_title(c.key), u8(c.title)) << c.key;
    translations::save_language("zh");
    EXPECT_EQ(differential_topography_core::gallery_title("differential_map"), u8("🎯 主差异图"));
    // Chinese joins a label to its value with the full-width colon.
    EXPECT_TRUE(differential_topography_core::followup_summary_text(stats, "/x/P_OD_differential_1.json", 4,
                                                                     "/x/P_OD_report_1.pdf")
                    .contains(u8("• 平均曲率变化：-1.235 ± 0.500 D\n")));
    // Translations are looked up by their French source text, so changing that wording in the code
    // would lose the Chinese one.
    EXPECT_EQ(differential_topography_core::get_translated_text(u8("Galerie d'Images Différentielles")),
              u8("差异图像库"));
    // The language is saved for the whole process, so it goes back to the value the fixture's
    // TearDown leaves too.
    translations::save_language("fr");
}

}  // namespace
