// The table of topographers against everything that reads it: each device's
// sample export is recognised by the importer as that device, listed by the
// auto-import scan under its name and handed back to the importer as the
// same device, offered by the preview menu with patterns that pick it, filed
// under names the wearer browser finds, and taken by the differential
// analysis when the table says so; and every writer of dated pivot files
// keeps two files of one name and second. A device added to the table
// without a sample here fails the walk.

#include "reader_fixtures.h"
#include "reader_fixtures_mk.h"
#include "reader_fixtures_myah.h"
#include "reader_fixtures_pp.h"
#include "services/topography/simple_topography_importer.h"
#include "ui/topography/topography_controller.h"
#include "services/topography/topography_scanner.h"
#include "dated_writes.h"
#include "test_support.h"
#include "topographes/differential_topography_core.h"
#include "topographes/topographer_registry.h"
#include "utils/database.h"
#include "utils/json_file.h"
#include "utils/pivot_manager.h"
#include "utils/wearer_records.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

using topographer_registry::Topographer;

// Tells the tests which path to hand to the importer and which eye to expect; for exports made of
// several files, the path names just one of them.
struct Sample {
    QString pick;  // the file a practitioner picks to import it
    QString eye;   // the eye the export holds
};

// A sound export of each device, written into an empty folder.
const std::map<QString, std::function<Sample(const QString&)>>& samples()
{
    // Keyed by the device id of the registry, so a new table entry needs a writer under exactly
    // that id. The map is built once, and each call of a writer creates the files anew in the
    // folder it is given.
    static const std::map<QString, std::function<Sample(const QString&)>> all = {
        {"TMS4",
         [](const QString& dir) {
             reader_fixtures::write_tms4_export(dir);
             return Sample{dir + "/XREF.dat", "OD"};
         }},
        {"Medmont",
         [](const QString& dir) {
             return Sample{fixtures_mk::write_medmont(dir, "exam_P1234_OD", fixtures_mk::MedmontExam{}), "OD"};
         }},
        {"Pentacam",
         [](const QString& dir) {
             pp_fixtures::write_pentacam_exam(dir, pp_fixtures::PentacamExam{});
             // The exam is written as a whole, but the practitioner picks a single file of it, so
             // detection has to work from that one path.
             return Sample{dir + "/EXAM.CUR", "OD"};
         }},
        {"Phoenix",
         [](const QString& dir) {
             pp_fixtures::write_file(dir + "/exam_OD.csv", pp_fixtures::phoenix_csv(pp_fixtures::PhoenixExam{}));
             return Sample{dir + "/exam_OD.csv", "OD"};
         }},
        {"Keratron",
         [](const QString& dir) {
             fixtures_mk::write_keratron(dir, "K", fixtures_mk::KeratronExam{});
             return Sample{dir + "/K.PUP", "OD"};
         }},
        {"TMS_Binary",
         [](const QString& dir) {
             reader_fixtures::write_bytes(dir + "/exam.tms",
                                          reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power));
             return Sample{dir + "/exam.tms", "OD"};
         }},
        {"Medmont_MXF",
         [](const QString& dir) {
             reader_fixtures::write_bytes(dir + "/exam.mxf", reader_fixtures::mxf_text(reader_fixtures::MxfSpec{}));
             return Sample{dir + "/exam.mxf", "OD"};
         }},
        {"MYAH",
         [](const QString& dir) {
             reader_fixtures_myah::write_file(dir + "/exam.xml",
                                              reader_fixtures_myah::myah_xml(reader_fixtures_myah::MyahFileSpec{}));
             return Sample{dir + "/exam.xml", "OD"};
         }},
    };
    return all;
}

Sample write_sample(const Topographer& device, const QString& dir)
{
    const auto it = samples().find(device.id);
    if (it == samples().end()) {
        // ADD_FAILURE records the failure without leaving the function, which FAIL could not do in
        // a function that returns a value. The empty Sample lets the caller go on, so one run can
        // report several devices without a sample.
        ADD_FAILURE() << "no sample export of " << device.id.toStdString();
        return {};
    }
    return it->second(dir);
}

// Right-clicks the preview and picks the import entry; its texts, in order.
QStringList right_click_import(QLabel* preview, const QString& entry)
{
    QStringList offered;
    // Queued before the click, because a menu shown modally blocks sendEvent until it closes; the
    // timer then fires inside the menu's own event loop. The lambda holds references to locals, so
    // it has to run before this function returns.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // With no popup the list stays empty, and the caller's comparison with the expected labels
        // reports it.
        if (!menu) return;
        QAction* hit = nullptr;
        for (QAction* a : menu->actions())
            if (a->menu())
                for (QAction* sub : a->menu()->actions()) {
                    offered << sub->text();
                    if (sub->text() == entry) hit = sub;
                }
        // The menu is closed before the entry is triggered, so that the file dialog of the import
        // does not open beneath an active popup. An entry that was not found just closes the menu.
        menu->close();
        if (hit) hit->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2));
    // sendEvent is synchronous: the handler has finished when it returns, so the list can be
    // handed back at once.
    QApplication::sendEvent(preview, &event);
    return offered;
}

}  // namespace

TEST(TopographerRegistry, ImporterAndScanAgreeOnEveryDevice)
{
    const simple_topography_importer::SimpleTopographyImporter importer;
    QSet<QString> ids, names;
    for (const Topographer& device : topographer_registry::topographers()) {
        SCOPED_TRACE(device.id.toStdString());
        // Ids and names are both used as lookup keys, so a repeated one would make one of the two
        // devices unreachable.
        EXPECT_FALSE(ids.contains(device.id));
        EXPECT_FALSE(names.contains(device.name));
        ids << device.id;
        names << device.name;
        // Compares addresses, not contents: the lookup must return the table's own entry, which is
        // also why the loop takes each device by reference.
        EXPECT_EQ(topographer_registry::find(device.id), &device);
        EXPECT_EQ(topographer_registry::find_by_name(device.name), &device);

        // A folder for each device, so that the scan below cannot meet another device's files.
        const QString dir = test_support::fresh_dir("registry_scan_" + device.id);
        const Sample sample = write_sample(device, dir);
        // The fallback "none" turns a failed detection into a readable mismatch instead of an
        // exception.
        EXPECT_EQ(importer._detect_topograph_type(sample.pick).value_or("none"), device.id);

        // The scan lists the export under the device's name, and what the
        // auto-import hands the importer is that device's export again.
        const QList<ScannedTopography> groups = TopographyScannerThread::scan(dir);
        // An empty result would skip the loop below and pass unnoticed.
        ASSERT_FALSE(groups.isEmpty());
        for (const ScannedTopography& g : groups) {
            EXPECT_EQ(g.type, device.name);
            // A device is imported either as a whole folder or from one file, and the table says
            // which. Detection must therefore recognise a folder path as well as a file path.
            const QString handed = device.scan.imports_folder ? g.folder : g.files.first();
            EXPECT_EQ(importer._detect_topograph_type(handed).value_or("none"), device.id) << handed.toStdString();
        }
    }
}

TEST(TopographerRegistry, NoFileIsScannedForTwoDevices)
{
    QMap<QString, QString> claimed;  // extension as written -> device
    for (const Topographer& device : topographer_registry::topographers())
        for (const QString& extension : device.scan.extensions) {
            // The check does not look at who made the claim, so a device that lists the same
            // extension twice fails here too.
            EXPECT_FALSE(claimed.contains(extension))
                << extension.toStdString() << ": " << claimed.value(extension).toStdString() << " and "
                << device.name.toStdString();
            claimed[extension] = device.name;
        }
}

TEST(TopographerRegistry, PreviewMenuOffersTheTableAndImportsEachDevice)
{
    database::init_db();
    TopographyController controller;
    QLabel preview;
    // Just one preview is wired up; the samples all hold an OD exam, which matches the eye
    // expected in the dialog caption.
    controller.setup_context_menus(&preview, nullptr);
    test_support::FileDialogAnswerer files;
    test_support::MessageRecorder messages;

    QStringList labels;
    // An empty label means that the device is not offered in the menu. The labels are kept in
    // table order, and the comparison below checks that order as well.
    for (const Topographer& device : topographer_registry::topographers())
        if (!device.menu.label.isEmpty()) labels << device.menu.label;
    // Without a single label the loop below would skip every device and prove nothing.
    ASSERT_FALSE(labels.isEmpty());

    for (const Topographer& device : topographer_registry::topographers()) {
        if (device.menu.label.isEmpty()) continue;
        SCOPED_TRACE(device.id.toStdString());
        const Sample sample = write_sample(device, test_support::fresh_dir("registry_menu_" + device.id));
        // The entry's own patterns pick the sample.
        EXPECT_TRUE(QDir::match(device.menu.filters, QFileInfo(sample.pick).fileName()));

        // The answer has to be queued before the click, since the dialog opens and is answered
        // while right_click_import is still running.
        files.answer_next({sample.pick});
        const size_t asked = files.requests().size();
        EXPECT_EQ(right_click_import(&preview, device.menu.label), labels);
        // Exactly one dialog may have opened; the assert also guards the back() call that follows.
        ASSERT_EQ(files.requests().size(), asked + 1);
        const auto& request = files.requests().back();
        EXPECT_TRUE(request.caption.endsWith(" " + device.name + " - OD")) << request.caption.toStdString();
        // In the default interface language, Chinese.
        EXPECT_EQ(request.filter, device.name + QString::fromUtf8(" 文件 (") + device.menu.filters.join(' ') +
                                      QString::fromUtf8(");;所有文件 (*.*)"));
        // The samples share one eye, so each import replaces the type left by the one before; a
        // device whose import did nothing would still show its predecessor's id here.
        EXPECT_EQ(controller.get_topograph_types().value(sample.eye), device.id);
    }
}

TEST(TopographerRegistry, WearerBrowserFindsEveryDevicesPivotNames)
{
    // A fixed time makes the generated names the same in every run.
    const QDateTime when(QDate(2025, 3, 14), QTime(9, 26, 53));
    // No row id is given here, so the match has to rest on the name alone.
    const modal_porteur::PivotOwner ann{std::nullopt, "Ann Lee", {}};
    // "Ann" is the beginning of "Ann Lee"; a plain prefix test would wrongly give her the other
    // wearer's files.
    const modal_porteur::PivotOwner other{std::nullopt, "Ann", {}};
    for (const Topographer& device : topographer_registry::topographers()) {
        SCOPED_TRACE(device.id.toStdString());
        // The importer's own pivot, under the wearer's row.
        const QString imported = pivot_manager::generate_pivot_filename(7, "Ann Lee", "OS", device.id);
        EXPECT_TRUE(modal_porteur::pivot_name_matches(imported, {7, "Ann Lee", {}})) << imported.toStdString();
        // Same name but another row: the id in the file name decides, so two wearers who share a
        // name stay apart.
        EXPECT_FALSE(modal_porteur::pivot_name_matches(imported, {8, "Ann Lee", {}})) << imported.toStdString();
        // Devices without a pivot description have no dated name to build, so only the importer's
        // name is checked for them.
        if (!device.pivot) continue;
        // No order at all, the literal text NoOrder and a real order number: the order part of the
        // file name must not disturb the match on the wearer's name.
        for (const QString& order : {QString(), QStringLiteral("NoOrder"), QStringLiteral("A12")}) {
            const QString name = standard_pivot::pivot_file_name(*device.pivot, "Ann Lee", "OD", order, when);
            EXPECT_TRUE(modal_porteur::pivot_name_matches(name, ann)) << name.toStdString();
            EXPECT_FALSE(modal_porteur::pivot_name_matches(name, other)) << name.toStdString();
        }
    }
}

TEST(TopographerRegistry, DifferentialAnalysisTakesTheDevicesThatSaySo)
{
    differential_topography_core::TopographyDifferentialManagerCorrected manager(
        test_support::fresh_dir("registry_differential"));
    QStringList taken;
    for (const auto& config : manager.supported_topographs()) taken << config.name;
    QStringList expected;
    for (const Topographer& device : topographer_registry::topographers()) {
        SCOPED_TRACE(device.id.toStdString());
        const Sample sample = write_sample(device, test_support::fresh_dir("registry_diff_" + device.id));
        const auto type = manager.detect_topograph_type(sample.pick);
        // Detection runs for all samples, but its result counts only for devices the table marks
        // as differential; nothing is demanded of the others.
        if (device.differential) {
            expected << device.id;
            EXPECT_EQ(type.value_or("none"), device.id);
        }
    }
    // Compares whole lists, so a device the manager supports without a mark in the table fails as
    // much as a missing one, and so does a different order.
    EXPECT_EQ(taken, expected);
}

// Every writer of a dated pivot or analysis file keeps a file of the same
// name written in the same second: each device's import (its own pivot and
// the importer's), each differential device's baseline and follow-up with
// its analysis, and the order's pivot.
TEST(TopographerRegistry, TwoWritesOfOneNameInOneSecondKeepBothFiles)
{
    database::init_db();
    // Writers are only collected here and run at the end, so each closure must own what it uses;
    // [=] copies the sample path, eye and patient name, which are gone after their loop pass.
    std::vector<dated_writes::DatedWriter> writers;
    for (const Topographer& device : topographer_registry::topographers()) {
        const Sample sample = write_sample(device, test_support::fresh_dir("twice_" + device.id));
        // A name for each device keeps the files apart in the pivots folder that the import
        // writers and the order writer share.
        const QString patient = "Twice " + device.id;
        writers.push_back({"import " + device.id.toStdString(), standard_pivot::pivots_dir(), [=] {
                               // Captures the import's console output and drops it. The matching
                               // GetCapturedStdout comes before the check, because googletest
                               // allows one stdout capture at a time and the next writer starts
                               // its own.
                               testing::internal::CaptureStdout();
                               const auto imported =
                                   simple_topography_importer::import_topography_simple(sample.pick, sample.eye, patient);
                               testing::internal::GetCapturedStdout();
                               EXPECT_TRUE(imported.has_value());
                           }});
        if (!device.differential) continue;
        const QString base = test_support::fresh_dir("twice_differential_" + device.id);
        // Shared ownership keeps the manager alive after this loop pass and lets the baseline and
        // follow-up closures work on the same one.
        auto manager = std::make_shared<differential_topography_core::TopographyDifferentialManagerCorrected>(base);
        const QString baseline = base + "/baseline.json";
        // The follow-up needs an existing baseline to compare with. It is written once, next to
        // the pivots folder and not in it, so it does not mix with the files being watched there.
        ASSERT_TRUE(device.differential->pivot(sample.pick, baseline, patient, sample.eye)) << device.id.toStdString();
        writers.push_back({"baseline " + device.id.toStdString(), base + "/pivots", [=] {
                               testing::internal::CaptureStdout();
                               const auto imported = manager->import_baseline_topography(sample.pick, patient, sample.eye);
                               testing::internal::GetCapturedStdout();
                               EXPECT_TRUE(imported.has_value());
                           }});
        // Both runs compare against the same fixed baseline file, so neither depends on the
        // baseline writer having run before.
        writers.push_back({"follow-up " + device.id.toStdString(), base + "/pivots", [=] {
                               testing::internal::CaptureStdout();
                               const auto analysed =
                                   manager->import_followup_topography(sample.pick, patient, sample.eye, baseline);
                               testing::internal::GetCapturedStdout();
                               EXPECT_TRUE(analysed.has_value()) << manager->last_error().toStdString();
                           }});
    }

    // Declared outside the block because the order writer needs it, while the connection itself
    // ends with the block, before the controller is created.
    qint64 entry = 0;
    {
        auto db = database::connect_plain(database::DB_PATH());
        db.run("INSERT INTO historique (nom, date, sphere_od) VALUES (?, ?, ?)", {"Twice", "2026-01-02 03:04:05", "-2.00"});
        // The row id belongs to the connection that did the insert, so it has to be read here.
        entry = db.last_insert_rowid();
    }
    auto controller = std::make_shared<TopographyController>();
    writers.push_back({"order pivot", standard_pivot::pivots_dir(), [=] {
                           testing::internal::CaptureStdout();
                           const auto written = controller->generate_pivot_for_order(entry, "Twice Order");
                           testing::internal::GetCapturedStdout();
                           EXPECT_TRUE(written.has_value());
                       }});

    // Runs once all samples, baselines and the order row are in place; the helper gets each writer
    // with its label and the folder in which both files must survive.
    for (const auto& writer : writers) dated_writes::expect_two_writes_keep_both(writer);
}
