// Eye input boxes and the widget registry, on real widgets.
#include "ui/main_window/widget_registry.h"
#include "ui/widgets/flexible_double_spin_box.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Checks how the eye input boxes turn typed text into values, and how WidgetRegistry finds, reads,
// writes and clears such boxes by eye and field name. The first test drives FlexibleDoubleSpinBox
// alone; the others build an EyeWidgets per eye, which creates real widgets and registers them.
// Values then go in through the registry and are read back from the widgets, or the other way
// round. The last test destroys the widgets while the registry lives on.
TEST(FlexibleDoubleSpinBox, CommaOrPointAndEmptyValues)
{
    FlexibleDoubleSpinBox sphere("-3.00");
    sphere.setDecimals(2);
    sphere.setRange(-30, 0);
    // Adds a second value that shows as empty. The range minimum, -30 here, does so without being
    // asked.
    sphere.setEmptyValue(0.0);
    sphere.setValue(0);
    EXPECT_EQ(sphere.text(), "");
    EXPECT_EQ(sphere.findChild<QLineEdit*>()->placeholderText(), "-3.00");

    struct Case {
        const char* typed;
        double value;
        const char* shown;
    };
    const Case cases[] = {{"-0,25", -0.25, "-0.25"}, {"-2.5", -2.5, "-2.50"}, {"-12,75", -12.75, "-12.75"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Selecting everything makes the typed keys replace the text of the previous row instead
        // of being inserted into it.
        sphere.findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(&sphere, c.typed);
        // Commits the typed text to the value at once, without waiting for Enter or a loss of
        // focus.
        sphere.interpretText();
        EXPECT_DOUBLE_EQ(sphere.value(), c.value);
        EXPECT_EQ(sphere.textFromValue(sphere.value()), c.shown);
    }
    sphere.setValue(-30);
    EXPECT_EQ(sphere.text(), "");  // the minimum shows empty too
    sphere.setValue(0);
    EXPECT_EQ(sphere.text(), "");

    FlexibleDoubleSpinBox kflat("42.50");
    kflat.setRange(30, 60);
    // No empty value is set on this box, so the blank text comes from the minimum alone, while
    // value() still reports 30. Blank text converts back to 30, which keeps the two directions
    // consistent.
    kflat.setValue(30);
    EXPECT_EQ(kflat.text(), "");
    EXPECT_DOUBLE_EQ(kflat.value(), 30.0);
    EXPECT_DOUBLE_EQ(kflat.valueFromText("  "), 30.0);

    int pos = 0;
    // A blank is Intermediate, not Invalid, so the user can clear the box while typing.
    QString blank = " ";
    EXPECT_EQ(kflat.validate(blank, pos), QValidator::Intermediate);
    // validate takes its text by reference and rewrites the comma in place: "42,75" comes back as
    // "42.75".
    QString comma = "42,75";
    EXPECT_EQ(kflat.validate(comma, pos), QValidator::Acceptable);
    EXPECT_EQ(comma, "42.75");

    FlexibleDoubleSpinBox cyl;
    cyl.setRange(-10, 10);
    // The upper limit is an ordinary value and must be kept.
    cyl.setValue(10);
    EXPECT_DOUBLE_EQ(cyl.value(), 10.0);
}

struct EyeWidgets {
    // Owns all the widgets below through Qt parenting; the raw pointers dangle once it is reset.
    std::unique_ptr<QWidget> parent = std::make_unique<QWidget>();
    FlexibleDoubleSpinBox* sphere;
    QSpinBox* axis;
    QLineEdit* diameter;
    QComboBox* zo;
    FlexibleDoubleSpinBox* kflat;
    FlexibleDoubleSpinBox* ksteep;
    QLineEdit* axis_flat;
    FlexibleDoubleSpinBox* exc_flat;

    EyeWidgets(WidgetRegistry& reg, const QString& eye)
    {
        QWidget* p = parent.get();
        sphere = new FlexibleDoubleSpinBox("", p);
        sphere->setRange(-30, 0);
        auto* cyl = new FlexibleDoubleSpinBox("", p);
        cyl->setRange(-10, 10);
        axis = new QSpinBox(p);
        axis->setRange(0, 180);
        diameter = new QLineEdit(p);
        zo = new QComboBox(p);
        zo->addItems({"Zo 5mm", "Zo 6mm"});
        kflat = new FlexibleDoubleSpinBox("", p);
        kflat->setRange(30, 60);
        ksteep = new FlexibleDoubleSpinBox("", p);
        ksteep->setRange(30, 60);
        axis_flat = new QLineEdit(p);
        exc_flat = new FlexibleDoubleSpinBox("", p);
        exc_flat->setRange(0, 1);
        auto* exc_steep = new FlexibleDoubleSpinBox("", p);
        exc_steep->setRange(0, 1);
        // The order of this list matters: get_eye_data is expected to return the fields in the
        // order they were registered.
        const std::pair<const char*, QWidget*> fields[] = {
            {"sphere", sphere},   {"cylinder", cyl},   {"axis", axis},          {"corneal_diameter", diameter},
            {"zo_combo", zo},     {"kflat", kflat},    {"ksteep", ksteep},      {"axis_flat", axis_flat},
            {"exc_flat", exc_flat}, {"exc_steep", exc_steep}};
        for (const auto& [name, w] : fields) EXPECT_TRUE(reg.register_widget(eye, name, w));
    }
};

TEST(WidgetRegistry, NormalisesEyeAndFieldSpellings)
{
    // A code in brackets decides the eye. Without one the text is only upper-cased, so "right"
    // becomes "RIGHT" and not "OD".
    const std::pair<const char*, const char*> eyes[] = {
        {"Right Eye (OD)", "OD"}, {"Left Eye (OS)", "OS"}, {"od", "OD"}, {"Od", "OD"}, {"right", "RIGHT"}};
    for (const auto& [in, out] : eyes) EXPECT_EQ(WidgetRegistry::normalize_eye(in), out) << in;
    // Two different labels, "Corneal Diameter" and "Corneal ø 30°", must lead to the same key.
    const std::pair<const char*, const char*> fields[] = {{"KFlat", "kflat"},
                                                          {"K steep", "ksteep"},
                                                          {"Exc Flat", "exc_flat"},
                                                          {"Corneal Diameter", "corneal_diameter"},
                                                          {"Corneal ø 30°", "corneal_diameter"},
                                                          {"Zo_combo", "zo_combo"}};
    for (const auto& [in, out] : fields) EXPECT_EQ(WidgetRegistry::normalize_field(QString::fromUtf8(in)), out) << in;
}

TEST(WidgetRegistry, ReadsSetsAndClearsByWidgetKind)
{
    WidgetRegistry reg;
    EyeWidgets od(reg, "OD");
    EyeWidgets os(reg, "Left Eye (OS)");

    EXPECT_EQ(reg.get("Right Eye (OD)", "K steep"), reg.get("od", "ksteep"));
    // The legacy form carries eye and field in one string joined by an underscore. "OD" alone has
    // no field part, so it finds nothing.
    EXPECT_EQ(reg.get_legacy(QString::fromUtf8("Right Eye (OD)_Corneal ø 30°")), od.diameter);
    EXPECT_EQ(reg.get_legacy("OD"), nullptr);
    // A bare "Left" is refused as an eye, although "Left Eye (OS)" was accepted above.
    EXPECT_FALSE(reg.register_widget("Left", "kflat", od.kflat));
    EXPECT_EQ(reg.get_value("OD", "never", 7), QVariant(7));
    // Nothing was entered, but setRange(30, 60) moved the initial 0 up to 30.
    EXPECT_EQ(reg.get_value("OD", "kflat").toDouble(), 30.0);

    // A number is cut to its whole part, 42.7 to 42 where rounding would give 43, while the text
    // "42.5" is refused for an integer box.
    EXPECT_TRUE(reg.set_value("OD", "axis", 42.7));
    EXPECT_EQ(od.axis->value(), 42);
    EXPECT_FALSE(reg.set_value("OD", "axis", "42.5"));
    // Out of range still counts as set: the spin box clamps 200 to its maximum of 180.
    EXPECT_TRUE(reg.set_value("OD", "axis", 200));
    EXPECT_EQ(od.axis->value(), 180);
    EXPECT_TRUE(reg.set_value("OD", "zo_combo", "Zo 6mm"));
    EXPECT_EQ(od.zo->currentText(), "Zo 6mm");
    // "6mm" is not the full text of an item, yet the call reports success and the selection stays
    // on "Zo 6mm".
    EXPECT_TRUE(reg.set_value("OD", "zo_combo", "6mm"));
    EXPECT_EQ(od.zo->currentText(), "Zo 6mm");
    EXPECT_TRUE(reg.set_value("OD", "corneal_diameter", " 11.5 "));
    EXPECT_EQ(reg.get_value("OD", "corneal_diameter").toString(), "11.5");
    EXPECT_TRUE(reg.set_value("OD", "kflat", "43.25"));
    EXPECT_DOUBLE_EQ(od.kflat->value(), 43.25);
    EXPECT_FALSE(reg.set_value("OD", "kflat", "abc"));

    QStringList order;
    for (const auto& [f, v] : reg.get_eye_data("OD")) order << f;
    EXPECT_EQ(order, QStringList({"sphere", "cylinder", "axis", "corneal_diameter", "zo_combo", "kflat", "ksteep",
                                  "axis_flat", "exc_flat", "exc_steep"}));
    EXPECT_TRUE(reg.get_eye_data("XX").empty());

    // Clearing puts each kind of widget in its own resting state: the minimum for spin boxes,
    // empty text for line edits, the first item for combos.
    reg.clear_eye("OD");
    EXPECT_DOUBLE_EQ(od.kflat->value(), 30.0);
    EXPECT_EQ(od.kflat->text(), "");
    EXPECT_EQ(od.axis->value(), 0);
    EXPECT_EQ(od.diameter->text(), "");
    EXPECT_EQ(od.zo->currentText(), "Zo 5mm");
}

TEST(WidgetRegistry, EyeValidityAndDestroyedWidgets)
{
    WidgetRegistry reg;
    auto os = std::make_unique<EyeWidgets>(reg, "OS");
    EXPECT_FALSE(reg.is_eye_valid("OS"));
    // Spaces do not count as an entry, so the eye stays invalid until the diameter holds real
    // text.
    os->diameter->setText("   ");
    EXPECT_FALSE(reg.is_eye_valid("OS"));
    os->diameter->setText("11");
    EXPECT_TRUE(reg.is_eye_valid("OS"));
    os.reset();  // the window's widgets are gone
    // The registry must notice that the widgets were deleted. Lookups give null, reads give the
    // caller's default and writes report failure, with no dangling pointer followed.
    EXPECT_EQ(reg.get("OS", "kflat"), nullptr);
    EXPECT_EQ(reg.get_value("OS", "kflat", 1.5), QVariant(1.5));
    EXPECT_FALSE(reg.set_value("OS", "kflat", 40));
    EXPECT_FALSE(reg.is_eye_valid("OS"));
}

}  // namespace
