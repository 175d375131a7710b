// The fluorescein pictures after a calculation: the progress dialog's values
// and texts, the pictures placed under the topography previews, replacement
// on a second calculation, and the failures that leave the previews alone.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "ui/main_window/calcul_handler.h"
#include "ui/main_window/fluo_display.h"
#include "ui/topography/topography_controller.h"
#include "test_support.h"
#include "utils/json_file.h"
#include "utils/paths.h"
#include "utils/translations.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Runs calculations in a real main window and checks the fluorescein pictures that appear in the
// topography boxes. fill enters one eye's data, handle_calculate computes and draws, and a
// ProgressRecorder notes each step of the progress dialog meanwhile. The later tests call the
// drawing functions directly with hand-made records, picture files and a pivot file, to reach the
// failure paths. The pictures are labels held in the window's ui(), so a test can follow one label
// from creation to replacement.
const QString OD = QStringLiteral("Right Eye (OD)");
const QString OS = QStringLiteral("Left Eye (OS)");

// The language is set before the window is built, so that its texts and those of the progress
// dialog come out in English.
std::unique_ptr<VYRNCalculator> make_window()
{
    translations::save_language("en");
    core::translation_manager().set_current_language("en");
    auto w = std::make_unique<VYRNCalculator>();
    w->resize(1400, 750);
    return w;
}

void fill(VYRNCalculator& w, const QString& eye, double k_flat, const QString& zo)
{
    w.field_as<QDoubleSpinBox>(eye + "_sphere")->setValue(-2.0);
    w.field_as<QLineEdit>(eye + QString::fromUtf8("_Corneal ø 30°"))->setText("11.6");
    w.field_as<QComboBox>(eye + "_Zo_combo")->setCurrentText(zo);
    w.field_as<QDoubleSpinBox>(eye + "_KFlat")->setValue(k_flat);
    w.field_as<QDoubleSpinBox>(eye + "_K steep")->setValue(k_flat + 0.5);
    w.field_as<QDoubleSpinBox>(eye + "_Exc Flat")->setValue(0.5);
    w.field_as<QDoubleSpinBox>(eye + "_Exc steep")->setValue(0.5);
}

// Records the progress dialog's values (with the label shown at each) from
// the moment it is shown.
class ProgressRecorder : public QObject {
public:
    // A filter on the application object sees the events of all widgets, which is needed because
    // the dialog is created deep inside the calculation. It must be removed again before the
    // recorder dies.
    ProgressRecorder() { qApp->installEventFilter(this); }
    ~ProgressRecorder() override { qApp->removeEventFilter(this); }

    // Parallel to labels: entry i of each belongs to the same moment.
    std::vector<int> values;
    std::vector<QString> labels;
    QString title;
    // Becomes null by itself when the dialog is deleted, so the tests can ask later whether it has
    // gone.
    QPointer<QProgressDialog> dialog;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* d = qobject_cast<QProgressDialog*>(watched);
        // Only the first progress dialog shown is followed; a later one, or a second show of the
        // same one, is ignored.
        if (d && event->type() == QEvent::Show && !dialog) {
            dialog = d;
            title = d->windowTitle();
            auto* bar = d->findChild<QProgressBar*>();
            // The starting value was set before the connection below exists, so no signal will
            // report it.
            record(bar->value());
            // Uses the recorder as context, so the connection ends with it even if the dialog
            // lives longer.
            QObject::connect(bar, &QProgressBar::valueChanged, this, [this](int v) {
                if (v >= 0) record(v);
            });
        }
        // Nothing is swallowed; the dialog receives its events as usual.
        return false;
    }

private:
    void record(int v)
    {
        values.push_back(v);
        // Takes the text as it stands when the value changes, so a label has to be set before its
        // value to be recorded with it.
        labels.push_back(dialog ? dialog->labelText() : QString());
    }
};

QString output_file(const QString& name)
{
    return QDir(paths::USER_DATA_DIR()).filePath("outputs/fluorescein/" + name);
}

// Counts labels by object name instead of using the ui() pointer, which would not reveal an old
// picture still lying in the box.
QList<QLabel*> pictures_in(VYRNCalculator& w, const QString& eye)
{
    auto* box = w.findChild<QGroupBox*>("groupbox_topo_" + eye);
    return box->findChildren<QLabel*>("fluo_label_" + eye);
}

}  // namespace

TEST(FluoDisplay, RightEyeOnly)
{
    auto w = make_window();
    fill(*w, OD, 43.0, "Zo 5mm");
    ProgressRecorder progress;
    test_support::MessageRecorder boxes;
    ASSERT_TRUE(calcul_handler::handle_calculate(*w));

    // The values fit a span from 10 to 90 for the drawing, with the rendering message at 30
    // percent of it: 10 + 0.3 * 80 = 34.
    EXPECT_EQ(progress.values, (std::vector<int>{0, 10, 34, 90, 100}));
    EXPECT_EQ(progress.title, "Fluorescein Generation");
    // Stops the test here if steps are missing, before the labels are indexed.
    ASSERT_EQ(progress.labels.size(), 5u);
    EXPECT_EQ(progress.labels[1],
              QString::fromUtf8("Generating fluorescein image...\nOD only (0/1)\n生成荧光素图像... 仅 OD (0/1)"));
    EXPECT_EQ(progress.labels[2], QString::fromUtf8("Generating fluorescein images...\nOD - Rendering OD image...\n"
                                                    "生成荧光素图像... OD - Rendering OD image..."));
    EXPECT_EQ(progress.labels[3], QString::fromUtf8("Displaying OD image...\n显示 OD 图像..."));

    ASSERT_TRUE(w->ui().fluo_label_od);
    EXPECT_FALSE(w->ui().fluo_label_os);
    EXPECT_EQ(w->ui().fluo_label_od->parentWidget()->objectName(), "groupbox_topo_od");
    EXPECT_EQ(w->ui().fluo_label_od->pixmap(Qt::ReturnByValue).size(), QSize(200, 200));
    // The files follow the pictures shown.
    fluo_generator_cadrelle::wait_for_queued_pictures();
    // Can only be checked after the wait above, because the file is written after the picture is
    // on screen.
    EXPECT_TRUE(QFile::exists(output_file("fluo_fluo_od.png")));
    EXPECT_FALSE(QFile::exists(output_file("fluo_fluo_os.png")));
    // The label shows the file's picture, smoothly shrunk: the area mean of
    // each pixel, within a level of rounding of the toolkit's own scaling.
    const QImage file_fitted = QImage(output_file("fluo_fluo_od.png"))
                                   .scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                   .convertToFormat(QImage::Format_RGB32);
    const QImage shown = w->ui().fluo_label_od->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32);
    // The loop reads both pictures at the same coordinates, so unequal sizes have to end the test
    // first.
    ASSERT_EQ(shown.size(), file_fitted.size());
    // Largest difference found in any colour channel of any pixel; a single check after the loop
    // replaces 40000 separate ones.
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = file_fitted.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(worst, 1);
    // The dialog closes 300 ms after reaching 100.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.dialog || !progress.dialog->isVisible(), 2000);
    EXPECT_TRUE(boxes.empty());
}

TEST(FluoDisplay, BothEyesTwiceKeepOnePictureEach)
{
    auto w = make_window();
    fill(*w, OD, 43.0, "Zo 6mm");
    fill(*w, OS, 42.0, "Zo 5mm");
    {
        ProgressRecorder progress;
        ASSERT_TRUE(calcul_handler::handle_calculate(*w));
        // With two eyes each gets half of the span, 40: the first renders at 10 + 0.3 * 40 = 22
        // and ends at 50, the second renders at 50 + 12 = 62 and ends at 90.
        EXPECT_EQ(progress.values, (std::vector<int>{0, 10, 22, 50, 62, 90, 95, 100}));
        EXPECT_EQ(progress.labels[1], QString::fromUtf8("Generating fluorescein images...\nOD + OS (0/2)\n"
                                                        "生成荧光素图像... OD + OS (0/2)"));
        EXPECT_EQ(progress.labels[4], QString::fromUtf8("Generating fluorescein images...\nOD + OS - Rendering OS "
                                                        "image...\n生成荧光素图像... OD + OS - Rendering OS image..."));
    }
    // Watches the first label itself. After the second calculation ui() points to another one, and
    // this pointer turns null only if the old label was really deleted.
    QPointer<QLabel> first_od = w->ui().fluo_label_od;
    ASSERT_TRUE(first_od && w->ui().fluo_label_os);
    ASSERT_TRUE(calcul_handler::handle_calculate(*w));
    QTest::qWait(50);
    // A label released with deleteLater lives until its deferred-delete event is handled, so these
    // events are delivered before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first_od);
    EXPECT_EQ(pictures_in(*w, "od").size(), 1);
    EXPECT_EQ(pictures_in(*w, "os").size(), 1);

    // Clearing empties and hides them.
    w->clear_all_fields();
    // The label still exists after clearing; only its picture is gone.
    EXPECT_TRUE(w->ui().fluo_label_od->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(w->ui().fluo_label_od->isHidden());
}

TEST(FluoDisplay, FailuresLeaveThePreviewsAlone)
{
    auto w = make_window();
    // A record the generator cannot read: neither eye gets a picture, the
    // dialog is closed and nothing is raised.
    w->session().od.result = calculation_engine::LensResult::from_map(
        {{"S", "43.00"}, {"M", "2.00"}, {"Diameter", "10.60"}, {"P", "44"}, {"Zo", "x"}});
    // This record is readable, yet its eye gets no picture either: one bad record stops the
    // drawing for both.
    w->session().os.result = calculation_engine::LensResult::from_map(
        {{"S", "43.00"}, {"M", "2.00"}, {"Diameter", "10.60"}, {"P", "44"}, {"Zo", "5mm"}});
    fill(*w, OD, 43.0, "Zo 5mm");
    fill(*w, OS, 43.0, "Zo 5mm");
    ProgressRecorder progress;
    // Called directly, without handle_calculate, so that the records set above are the ones drawn.
    calcul_handler::generate_and_display_fluo_images(*w);
    EXPECT_FALSE(w->ui().fluo_label_od);
    EXPECT_FALSE(w->ui().fluo_label_os);
    QTRY_VERIFY_WITH_TIMEOUT(!progress.dialog || !progress.dialog->isVisible(), 2000);

    // Nothing calculated: no dialog at all.
    ProgressRecorder none;
    w->session().od.result.reset();
    w->session().os.result = std::nullopt;
    calcul_handler::generate_and_display_fluo_images(*w);
    EXPECT_FALSE(none.dialog);

    // A file that does not load changes nothing; a 400 x 300 picture is
    // fitted to 200 x 150.
    QTemporaryDir dir;
    QFile broken(dir.filePath("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    // Closing writes the buffered bytes to disk before the file is opened again by name.
    broken.close();
    calcul_handler::display_fluo_under_topography(*w, broken.fileName(), "OD");
    EXPECT_FALSE(w->ui().fluo_label_od);
    // The longer side decides the scale: 200 / 400 = 0.5, so the height of 300 becomes 150.
    QImage wide(400, 300, QImage::Format_RGB32);
    wide.fill(Qt::green);
    ASSERT_TRUE(wide.save(dir.filePath("wide.png")));
    calcul_handler::display_fluo_under_topography(*w, dir.filePath("wide.png"), "OS");
    ASSERT_TRUE(w->ui().fluo_label_os);
    EXPECT_EQ(w->ui().fluo_label_os->pixmap(Qt::ReturnByValue).size(), QSize(200, 150));
    EXPECT_TRUE(w->ui().fluo_label_os->styleSheet().contains("#00aa00"));
}

TEST(FluoDisplay, PictureFromThePivotFile)
{
    auto w = make_window();
    const auto record = calculation_engine::LensResult::from_map(
        {{"S", "43.00"}, {"M", "2.00"}, {"Diameter", "10.60"}, {"P", "44"}, {"Zo", "5mm"}});
    // No pivot for the eye: nothing, silently.
    calcul_handler::_try_display_fluo_from_pivot(*w, "OD", record);
    EXPECT_FALSE(w->ui().fluo_pivot_label_od);

    // A toric cornea as curvatures in dioptres.
    json_file::Json points = json_file::Json::array();
    // 20 rings of 64 points make 1280, with radii from 0.3 to 6.0. The dioptres are in z: 44.5 at
    // angle 0 and 41.5 a quarter turn further, twice per turn.
    for (int ring = 1; ring <= 20; ++ring)
        for (int m = 0; m < 64; ++m) {
            const double r = 6.0 * ring / 20, a = 2 * M_PI * m / 64;
            points.push_back({{"radius", r}, {"theta", a}, {"curvature", 0}, {"z", 43.0 + 1.5 * std::cos(2 * a)}});
        }
    QTemporaryDir dir;
    const QString pivot = dir.filePath("pivot_OD.json");
    ASSERT_TRUE(json_file::write_json(pivot, json_file::Json{{"points", points}}));
    ASSERT_TRUE(w->topography_controller());
    // Stored under the same short eye name that is passed to the display function.
    w->topography_controller()->pivot_paths["OD"] = pivot;

    calculation_engine::LensResult bad = record;
    // The pivot is in place now, so only the unreadable diameter can prevent the picture. The same
    // call with the good record follows and succeeds.
    bad.Diameter = "x";
    calcul_handler::_try_display_fluo_from_pivot(*w, "OD", bad);
    EXPECT_FALSE(w->ui().fluo_pivot_label_od);

    calcul_handler::_try_display_fluo_from_pivot(*w, "OD", record);
    // Held in its own pointer, separate from fluo_label_od, so the two kinds of picture can be
    // told apart.
    ASSERT_TRUE(w->ui().fluo_pivot_label_od);
    EXPECT_EQ(w->ui().fluo_pivot_label_od->toolTip(), "Theoretical fluorescein from the real topography (BETA)");
    EXPECT_EQ(w->ui().fluo_pivot_label_od->parentWidget()->objectName(), "groupbox_topo_od");
}
