// The main window's drops of topography exports, its function keys and the
// field fillers, on the offscreen platform.
#include "ui/main_window/calculator.h"
#include "ui/main_window/file_handlers.h"
#include "core/translation_manager.h"
#include "reader_fixtures.h"
#include "reader_fixtures_myah.h"
#include "ui/topography/topography_controller.h"
#include "test_support.h"
#include "utils/database.h"
#include "utils/json_file.h"
#include "utils/sqlite_db.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QPointer>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace {

using json_file::Json;
// These double as prefixes of the window's field keys, joined to the field name with "_", as in
// "Right Eye (OD)_KFlat". They must match the window's keys exactly or the lookups below find
// nothing.
const QString OD = QStringLiteral("Right Eye (OD)");
const QString OS = QStringLiteral("Left Eye (OS)");

// The language file is written before load_language reads it, and the manager is set before the
// window is built, so the message titles compared below come out in English whatever an earlier
// test left behind.
std::unique_ptr<VYRNCalculator> make_window()
{
    QFile f("user_lang.txt");
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write("en");
    // Closing flushes the text to disk; load_language on the next line could otherwise read an
    // empty file.
    f.close();
    core::translation_manager().set_current_language(translations::load_language());
    return std::make_unique<VYRNCalculator>();
}

// The file name matters as much as the bytes, because the drop tests show that the name decides
// whether and how a file is read: "XREF.dat" is imported, "XREF.DAT" is ignored.
QString write_fixture(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(test_support::test_workdir()).filePath(name);
    reader_fixtures::write_bytes(path, bytes);
    return path;
}

void drop_urls(VYRNCalculator& w, const QList<QUrl>& urls)
{
    // QDropEvent keeps just a pointer to the mime data, so this object has to outlive the event.
    // Both live on the stack until the synchronous delivery below returns.
    QMimeData mime;
    mime.setUrls(urls);
    // Delivered straight to the window: the application only routes drops
    // that come from a drag in progress.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // QWidget::event is protected while QObject::event is public. The cast makes the call legal,
    // and virtual dispatch still reaches the window's own handler.
    static_cast<QObject&>(w).event(&drop);
}

void drop_file(VYRNCalculator& w, const QString& path) { drop_urls(w, {QUrl::fromLocalFile(path)}); }

// Returns -1 when the key names no double spin box. The tests expect 30.0 in an untouched K box
// and 0.0 in an untouched eccentricity box, so a missing field cannot pass for an untouched one.
double number(VYRNCalculator& w, const QString& eye, const QString& f)
{
    auto* box = w.field_as<QDoubleSpinBox>(eye + "_" + f);
    return box ? box->value() : -1;
}

QString text(VYRNCalculator& w, const QString& eye, const QString& f)
{
    auto* edit = w.field_as<QLineEdit>(eye + "_" + f);
    return edit ? edit->text() : QStringLiteral("<none>");
}

// Puts the recorded boxes into one text for failure output, so that a wrong count also shows which
// messages appeared.
QString joined(const test_support::MessageRecorder& r)
{
    QStringList out;
    for (const auto& m : r.messages()) out << m.title + " | " + m.text;
    return out.join("\n");
}

TEST(WindowDrop, XrefFillsBothEyes)
{
    auto w = make_window();
    test_support::MessageRecorder rec;
    reader_fixtures::XrefRow od, os;
    // The left row lists its larger K first, 42.50 at 170 and then 41.75 at 80. The import has to
    // sort by value and not by column: 41.75 is expected in K flat and 42.50 in K steep.
    os.eye = "OS";
    os.simk1 = "42.50";
    os.simk1_ang = "170";
    os.simk2 = "41.75";
    os.simk2_ang = "80";
    os.es = "0.55";
    os.em = "0.40";
    drop_file(*w, write_fixture("XREF.dat", reader_fixtures::xref_text({od, os})));

    // One box is expected for the whole file, not one for each eye. ASSERT stops the test here
    // because last() below needs a recorded message.
    ASSERT_EQ(rec.messages().size(), 1u) << joined(rec).toStdString();
    EXPECT_EQ(rec.last().title, "Import Successful");
    EXPECT_EQ(rec.last().text, QString::fromUtf8("✅ Parameters successfully loaded from the dropped file."));
    EXPECT_DOUBLE_EQ(number(*w, OD, "KFlat"), 43.10);
    EXPECT_DOUBLE_EQ(number(*w, OD, "K steep"), 44.25);
    EXPECT_DOUBLE_EQ(number(*w, OS, "KFlat"), 41.75);
    EXPECT_DOUBLE_EQ(number(*w, OS, "K steep"), 42.50);
    EXPECT_GT(number(*w, OD, "Exc Flat"), 0.0);
    EXPECT_GT(number(*w, OS, "Exc steep"), 0.0);
    EXPECT_FALSE(text(*w, OD, "Axis flat").isEmpty());
    EXPECT_FALSE(text(*w, OS, "Axis flat").isEmpty());
    EXPECT_EQ(text(*w, OD, QString::fromUtf8("Corneal ø 30°")), "11.80");
    EXPECT_EQ(text(*w, OS, QString::fromUtf8("Corneal ø 30°")), "11.80");
}

TEST(WindowDrop, MeniconFillsKOnly)
{
    auto w = make_window();
    test_support::MessageRecorder rec;
    reader_fixtures_myah::PrivateTempFolder tmp;
    const QString path = write_fixture("export.xml", reader_fixtures_myah::menicon_xml(
                                                         {reader_fixtures_myah::menicon_exam("Right")}));
    drop_file(*w, path);
    ASSERT_EQ(rec.messages().size(), 1u) << joined(rec).toStdString();
    EXPECT_EQ(rec.last().title, "Import Successful");
    // 30.0 is what an untouched K box shows, so a value above it proves that the import wrote the
    // field without fixing the exact reading.
    EXPECT_GT(number(*w, OD, "KFlat"), 30.0);
    EXPECT_GT(number(*w, OD, "K steep"), 30.0);
    // The eccentricity and the flat axis keep their untouched values, which shows that this format
    // supplies K values and nothing else for the eye.
    EXPECT_EQ(number(*w, OD, "Exc Flat"), 0.0);
    EXPECT_EQ(text(*w, OD, "Axis flat"), "");
    EXPECT_EQ(number(*w, OS, "KFlat"), 30.0);  // eye absent from the file
}

TEST(WindowDrop, TmsAndMxfFillTheRightEye)
{
    struct Case {
        const char* file;
        QByteArray bytes;
        double k_flat, k_steep;
        const char* message;
    };
    // K values of 61.5 and 63 both lie above the boxes' maximum of 60, so both boxes are expected
    // to show 60.0: QDoubleSpinBox limits a value to its range instead of refusing it.
    reader_fixtures::MxfSpec steep;
    steep.flat_k = "61.5";
    steep.steep_k = "63";
    const Case cases[] = {
        {"exam.tms", reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power), 43.0, 45.0,
         "✅ TMS_Binary imported successfully for Unknown (OD)"},
        {"EXAM.TMS", reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power), 43.0, 45.0,
         "✅ TMS_Binary imported successfully for Unknown (OD)"},
        {"exam.MXF", reader_fixtures::mxf_text(reader_fixtures::MxfSpec{}), 43.25, 44.5,
         "✅ Medmont_MXF imported successfully for Anne Dupré (OD)"},
        // Above the K boxes' range: shown at their maximum.
        {"steep.mxf", reader_fixtures::mxf_text(steep), 60.0, 60.0,
         "✅ Medmont_MXF imported successfully for Anne Dupré (OD)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A fresh window and recorder for each case keep the values and messages of one import
        // from satisfying the checks of the next.
        auto w = make_window();
        test_support::MessageRecorder rec;
        drop_file(*w, write_fixture(c.file, c.bytes));
        ASSERT_EQ(rec.messages().size(), 1u) << joined(rec).toStdString();
        EXPECT_EQ(rec.last().title, "Import Successful");
        // The message carries the reader's format name, the patient and the eye. The TMS fixture
        // yields "Unknown" as patient. The capitalised and lower-case TMS names give the same
        // result, so these extensions are matched without regard to case.
        EXPECT_EQ(rec.last().text, QString::fromUtf8(c.message));
        EXPECT_DOUBLE_EQ(number(*w, OD, "KFlat"), c.k_flat);
        EXPECT_DOUBLE_EQ(number(*w, OD, "K steep"), c.k_steep);
        EXPECT_EQ(text(*w, OD, QString::fromUtf8("Corneal ø 30°")), "11.80");
        // The file describes the right eye, so the left K flat must still show the untouched 30.0.
        EXPECT_EQ(number(*w, OS, "KFlat"), 30.0);
    }
}

// The imported name may replace an empty field or a placeholder, and " Unknown " shows that
// surrounding spaces do not hide one. A name that was really typed, such as "Marc Lenoir", has to
// survive the import.
TEST(WindowDrop, PatientNameReplacesOnlyPlaceholders)
{
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {{"", "Anne Dupré"}, {"Unknown Patient", "Anne Dupré"}, {" Unknown ", "Anne Dupré"},
                          {"Marc Lenoir", "Marc Lenoir"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        auto w = make_window();
        test_support::MessageRecorder rec;
        w->ui().name_input->setText(QString::fromUtf8(c.before));
        drop_file(*w, write_fixture("named.mxf", reader_fixtures::mxf_text(reader_fixtures::MxfSpec{})));
        EXPECT_EQ(w->ui().name_input->text(), QString::fromUtf8(c.after));
    }
}

TEST(WindowDrop, IgnoredAndFailingDrops)
{
    auto w = make_window();
    test_support::MessageRecorder rec;
    // The same valid bytes are used under an ignored name and later under the good one, so the
    // file name alone explains why nothing happens.
    const QByteArray xref = reader_fixtures::xref_text({reader_fixtures::XrefRow{}});
    // Capitalised TMS-4 and Menicon extensions, unknown kinds and web links do nothing.
    drop_file(*w, write_fixture("XREF.DAT", xref));
    drop_file(*w, write_fixture("EXPORT.XML", reader_fixtures_myah::menicon_xml(
                                                  {reader_fixtures_myah::menicon_exam("Right")})));
    drop_file(*w, write_fixture("notes.txt", "hello"));
    // The path of this link ends in a name that would be read from disk, but the URL is not a
    // local file and the drop has to be ignored without a message.
    drop_urls(*w, {QUrl("https://example.org/XREF.dat")});
    drop_urls(*w, {});
    // One check covers the five drops above: the recorder has gathered nothing since the window
    // was built, and K flat is still untouched.
    EXPECT_TRUE(rec.empty()) << joined(rec).toStdString();
    EXPECT_EQ(number(*w, OD, "KFlat"), 30.0);

    // Only the first of two files is read.
    const QString good = write_fixture("XREF.dat", xref);
    // The unsupported file comes first and the good one second. The silence shows that the handler
    // does not go on to look for a usable file in the list.
    drop_urls(*w, {QUrl::fromLocalFile(write_fixture("other.txt", "x")), QUrl::fromLocalFile(good)});
    EXPECT_TRUE(rec.empty());

    // Unreadable TMS/MXF: the failure box with the path.
    const QString broken = write_fixture("broken.tms", "not a topography");
    drop_file(*w, broken);
    // The recorder is not cleared between the failures, so the expected counts rise from 1 to 2 to
    // 3 and a second box for one drop would be noticed.
    ASSERT_EQ(rec.messages().size(), 1u);
    EXPECT_EQ(rec.last().title, "Import Error");
    EXPECT_EQ(rec.last().text, QString::fromUtf8("❌ Failed to import ") + broken);

    // A reader error on XREF.dat or Menicon XML: the error box, no crash.
    drop_file(*w, QDir(test_support::test_workdir()).filePath("missing/XREF.dat"));
    ASSERT_EQ(rec.messages().size(), 2u);
    EXPECT_EQ(rec.last().title, "Import Error");
    EXPECT_TRUE(rec.last().text.startsWith(QString::fromUtf8("❌ Error while importing file: ")))
        << rec.last().text.toStdString();
    drop_file(*w, write_fixture("bad.xml", "<MeniconExportation><MeniconPatient>"));
    ASSERT_EQ(rec.messages().size(), 3u);
    EXPECT_EQ(rec.last().title, "Import Error");
}

TEST(WindowDrop, ResetsTheEyesPivotMemory)
{
    auto w = make_window();
    test_support::MessageRecorder rec;
    ASSERT_TRUE(w->topography_controller());
    // Both eyes start with a remembered pivot from an earlier import, so the test can tell a
    // replaced path, a kept path and a cleared path apart.
    for (const char* eye : {"OD", "OS"}) w->topography_controller()->set_import(eye, "/old/pivot.json", "Pentacam");
    // A TMS drop records its own pivot for the eye it fills.
    drop_file(*w, write_fixture("exam.tms", reader_fixtures::tms_bytes(reader_fixtures::astigmatic_power)));
    // get_pivot_paths is keyed by the short codes "OD" and "OS", unlike the field keys, which use
    // the long eye names.
    const QString pivot = w->topography_controller()->get_pivot_paths().value("OD");
    EXPECT_NE(pivot, "/old/pivot.json");
    EXPECT_TRUE(QFileInfo::exists(pivot)) << pivot.toStdString();
    EXPECT_EQ(w->topography_controller()->get_topograph_types().value("OD"), "TMS_Binary");
    // The TMS drop filled the right eye alone, so the left eye's memory must not be touched.
    EXPECT_EQ(w->topography_controller()->get_pivot_paths().value("OS"), "/old/pivot.json");

    drop_file(*w, write_fixture("XREF.dat", reader_fixtures::xref_text({reader_fixtures::XrefRow{}})));
    EXPECT_EQ(w->topography_controller()->get_pivot_paths().value("OS"), "/old/pivot.json");  // no OS row
    reader_fixtures::XrefRow os;
    os.eye = "OS";
    drop_file(*w, write_fixture("XREF.dat", reader_fixtures::xref_text({os})));
    // An XREF row for an eye clears that eye's old path, since the fields no longer come from that
    // pivot. The drop before it had no OS row and left the path in place.
    EXPECT_EQ(w->topography_controller()->get_pivot_paths().value("OS"), "");
}

TEST(WindowDrop, XrefWithoutEyeRowsStillReportsSuccess)
{
    auto w = make_window();
    test_support::MessageRecorder rec;
    reader_fixtures::XrefRow other;
    // The row is readable but names neither eye, so there is nothing to fill. The import still
    // ends with the success box, and the K box keeps 30.0.
    other.eye = "??";
    drop_file(*w, write_fixture("XREF.dat", reader_fixtures::xref_text({other})));
    ASSERT_EQ(rec.messages().size(), 1u) << joined(rec).toStdString();
    EXPECT_EQ(rec.last().title, "Import Successful");
    EXPECT_EQ(number(*w, OD, "KFlat"), 30.0);
}

TEST(WindowEvents, DragEnterNeedsUrls)
{
    auto w = make_window();
    QMimeData with_urls, plain;
    with_urls.setUrls({QUrl::fromLocalFile("/tmp/XREF.dat")});
    plain.setText("XREF.dat");
    QDragEnterEvent a(QPoint(5, 5), Qt::CopyAction, &with_urls, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent b(QPoint(5, 5), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
    // The event is accepted beforehand, so the false expected below can come only from the window
    // actively ignoring a drag without URLs.
    b.accept();
    static_cast<QObject&>(*w).event(&a);
    static_cast<QObject&>(*w).event(&b);
    EXPECT_TRUE(a.isAccepted());
    EXPECT_FALSE(b.isAccepted());
}

TEST(WindowEvents, CloseReleasesTheResultWidgets)
{
    auto w = make_window();
    // QPointer turns null when the widget is destroyed, so it can be read after the close, where a
    // plain pointer would dangle.
    QPointer<QWidget> p_field = w->result_widget("od_p_field");
    ASSERT_TRUE(p_field);
    // Read while the widget still exists. The final check applies only when a parent owned the
    // field at this point.
    const bool owned_by_page = p_field->parent() != nullptr;
    EXPECT_TRUE(w->close());
    for (const QString& name : VYRNCalculator::result_widget_names()) EXPECT_EQ(w->result_widget(name), nullptr) << name.toStdString();
    // Widgets released with deleteLater wait for a DeferredDelete event. No event loop is running
    // here, so those events are delivered explicitly before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (owned_by_page) { EXPECT_FALSE(p_field); }
}

TEST(WindowKeys, FunctionKeys)
{
    struct Case {
        Qt::Key key;
        int boxes;
        const char* title;
    };
    const Case cases[] = {
        {Qt::Key_F1, 0, nullptr},  {Qt::Key_F3, 0, nullptr},  {Qt::Key_F4, 0, nullptr},
        {Qt::Key_F8, 0, nullptr},  {Qt::Key_F10, 0, nullptr}, {Qt::Key_F11, 0, nullptr},
        {Qt::Key_F12, 0, nullptr},
        // No results yet: the export says there is nothing to write.
        {Qt::Key_F6, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto w = make_window();
        test_support::MessageRecorder rec;
        // A typed value serves as a witness: if one of these keys cleared or recalculated the
        // inputs, 42.5 would not survive the key press.
        w->field_as<QDoubleSpinBox>(OD + "_KFlat")->setValue(42.5);
        QTest::keyClick(w.get(), c.key);
        // The cast brings the unsigned message count to the type of the expected int. F6 is the
        // one key in the table that has to show a box.
        EXPECT_EQ(static_cast<int>(rec.messages().size()), c.boxes) << joined(rec).toStdString();
        EXPECT_DOUBLE_EQ(number(*w, OD, "KFlat"), 42.5);
    }
}

TEST(WindowKeys, F2ClearsEvenFromAnEyeField)
{
    auto w = make_window();
    w->show();
    auto* kflat = w->field_as<QDoubleSpinBox>(OD + "_KFlat");
    kflat->setValue(42.5);
    w->ui().name_input->setText("Jane");
    w->topography_controller()->set_import("OD", "/old/pivot.json", "Pentacam");
    // The key goes to the spin box and not to the window, which checks that a focused input does
    // not swallow the shortcut.
    QTest::keyClick(kflat, Qt::Key_F2);
    EXPECT_DOUBLE_EQ(kflat->value(), 30.0);
    // Clearing also forgets the imported pivot; otherwise the next patient's record could point at
    // the previous patient's topography.
    EXPECT_EQ(w->topography_controller()->get_pivot_paths().value("OD"), "");
}

TEST(WindowKeys, F5SavesOnePerPress)
{
    auto w = make_window();
    test_support::MessageRecorder rec;
    // Opens a new connection for each count, so the number comes from what is stored in the
    // database and not from state held by the window. The tests compare against a starting count
    // because the table may already hold rows.
    const auto rows = [] {
        sqlite_db::Connection c(database::DB_PATH());
        auto st = c.prepare("SELECT COUNT(*) FROM historique");
        st.step();
        return st.column_int(0);
    };
    const auto before = rows();
    QTest::keyClick(w.get(), Qt::Key_F5);  // no patient name: nothing saved
    EXPECT_EQ(rows(), before);
    w->ui().name_input->setText("Jane Doe");
    QTest::keyClick(w.get(), Qt::Key_F5);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(w.get(), &repeat);
    EXPECT_EQ(rows(), before + 2);
}

TEST(WindowKeys, F9RunsTheSettingsDialogModally)
{
    auto w = make_window();
    test_support::MessageRecorder rec;
    bool seen = false;
    // The timer has to be armed before the key press: the dialog blocks inside keyClick, and the
    // callback runs in the dialog's own event loop. Rejecting the dialog there lets keyClick
    // return.
    QTimer::singleShot(0, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            seen = true;
            d->reject();
        }
    });
    QTest::keyClick(w.get(), Qt::Key_F9);
    EXPECT_TRUE(seen);
    // The window still holds its settings dialog after the dialog has been closed.
    EXPECT_TRUE(w->account_settings_dialog());
}

// The second argument, -1, is returned when no number can be read. A single comma works as a
// decimal point, so "1,5" gives 1.5, but "1,2.5" has two separators and falls back. An empty text,
// a null and a list fall back too, while true converts to 1.
TEST(FileHandlers, SafeFloatConversion)
{
    struct Case {
        QVariant value;
        double expected;
    };
    const Case cases[] = {{QString("1,5"), 1.5},  {QString("  7.5 "), 7.5}, {QString("1,2.5"), -1},
                          {QString(""), -1},      {QVariant(), -1},         {QVariantList{1, 2}, -1},
                          {QString("abc"), -1},   {QVariant(3), 3},         {QVariant(true), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_DOUBLE_EQ(file_handlers::safe_float_conversion(c.value, -1), c.expected);
    }
}

TEST(FileHandlers, FillersSkipBadValuesAndUnknownFields)
{
    auto w = make_window();
    // A bad value leaves its field and the others still fill.
    w->fill_eye_fields(OD, Json{{"KFlat", "abc"}, {"K steep", 45.5}, {"Axis steep", 90}, {"Exc Flat", "0.6"}});
    // "abc" does not reset or zero the box: K flat keeps 30.0, and the entries after it are still
    // applied, including the eccentricity given as text.
    EXPECT_DOUBLE_EQ(number(*w, OD, "KFlat"), 30.0);
    EXPECT_DOUBLE_EQ(number(*w, OD, "K steep"), 45.5);
    EXPECT_DOUBLE_EQ(number(*w, OD, "Exc Flat"), 0.6);

    // Myah table: later "K steep" wins; axes and nulls untouched.
    w->fill_fields_from_myah_auto({{"OS", Json{{"KFlat", 41.0}, {"KSteep", 42.0}, {"K steep", 43.0},
                                               {"ExcFlat", nullptr}, {"AxisFlat", 10}}}});
    EXPECT_DOUBLE_EQ(number(*w, OS, "KFlat"), 41.0);
    EXPECT_DOUBLE_EQ(number(*w, OS, "K steep"), 43.0);
    // AxisFlat was present with the value 10, yet the axis field stays empty. This differs from
    // fill_fields_from_xref below, which does write the axis.
    EXPECT_EQ(text(*w, OS, "Axis flat"), "");

    // XREF auto: name from "Reference" when empty; both passes.
    w->fill_fields_from_xref_auto({{"OD", Json{{"Reference", "REF 12"}, {"Diameter", "11.5"}, {"ExcSteep", 0.4}}}});
    // The name field was still empty at this point, which is the condition for taking the
    // reference as the name.
    EXPECT_EQ(w->ui().name_input->text(), "REF 12");
    EXPECT_EQ(text(*w, OD, QString::fromUtf8("Corneal ø 30°")), "11.5");
    // Diameter and eccentricity arrive from the same call, one as text and one as a number, so
    // both kinds of value are covered.
    EXPECT_DOUBLE_EQ(number(*w, OD, "Exc steep"), 0.4);

    w->fill_fields_from_xref({{"OS", Json{{"KFlat", 40.0}, {"AxisFlat", "175"}, {"Diameter", "12.0"}}}});
    EXPECT_DOUBLE_EQ(number(*w, OS, "KFlat"), 40.0);
    EXPECT_EQ(text(*w, OS, "Axis flat"), "175");
    EXPECT_EQ(text(*w, OS, QString::fromUtf8("Corneal ø 30°")), "12.0");
}

}  // namespace
