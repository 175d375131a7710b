/*
 * Feeds hand-built JSON pivots to TopographyDetailsDialog and reads the outcome back through the
 * object names of its labels, so the dialog is checked without being shown. The fixture fixes the
 * language before each test, because expected texts are compared literally. Keratometry yields the
 * axis-based quadrant values, and measured points, where there are enough of them, then refine
 * these sector by sector. Grading colours, the drawn disc and the two eccentricity estimators are
 * also called directly, with inputs whose results can be worked out by hand.
 */
#include "ui/topography/topography_details_dialog.h"
#include "utils/translations.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cmath>

using json_file::Json;
using topography_details::QuadrantMap;

namespace {

// With the default empty points array nothing can be refined, so the quadrant values follow from
// the keratometry block alone. The patient's eye is fixed at OD here, whatever eye the dialog is
// given.
Json pivot_with(const Json& keratometry, const Json& points = Json::array())
{
    return Json{{"header",
                 {{"patient", {{"name", "Anne Test"}, {"eye", "OD"}, {"wearer_id", 3}}},
                  {"keratometry", keratometry},
                  {"topograph", {{"name", "TMS_Binary"}, {"type", "SimpleImporter"}}},
                  {"created_at", "2024-06-01T08:30:00.123456"}}},
                {"points", points}};
}

// A label that does not exist yields a marker text, so the comparison fails with a readable
// message instead of dereferencing null.
QString text_of(const QDialog& d, const char* name)
{
    auto* label = d.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<missing>");
}

bool styled_with(const QDialog& d, const char* name, const QString& colour)
{
    auto* label = d.findChild<QLabel*>(name);
    return label && label->styleSheet().contains("color: " + colour);
}

// Ten points per quadrant sector (right eye): five central at r = 1 mm with
// power kc and five peripheral at r = 4 mm with power kc * (1 - variation).
Json sector_points(const QMap<QString, double>& variation, double kc = 44.0)
{
    // Angles run counter-clockwise from the positive x axis, which puts nasal on the right, as for
    // a right eye.
    const QMap<QString, double> centre_angle = {{"nasal", 0}, {"superior", 90}, {"temporal", 180}, {"inferior", 270}};
    Json points = Json::array();
    for (auto it = centre_angle.cbegin(); it != centre_angle.cend(); ++it) {
        for (int i = 0; i < 5; ++i) {
            // Five directions at -10, -5, 0, 5 and 10 degrees around the sector's centre, well
            // clear of the neighbouring sectors.
            const double a = (it.value() - 10 + 5 * i) * M_PI / 180;
            points.push_back({{"x", std::cos(a)}, {"y", std::sin(a)}, {"z", kc}});
            // The relative drop (kc - kp) / kc gives the variation back: with kc = 44 and 0.1 the
            // periphery is 39.6 D.
            const double kp = kc * (1 - variation.value(it.key(), 0.0));
            // Without a variation the sector gets too few peripheral points.
            if (variation.contains(it.key()))
                points.push_back({{"x", 4 * std::cos(a)}, {"y", 4 * std::sin(a)}, {"z", kp}});
            else
                points.push_back({{"x", 2 * std::cos(a)}, {"y", 2 * std::sin(a)}, {"z", kc}});
        }
    }
    // Beyond 50 points: filler at the centre, ignored by every sector (r < 0.1).
    while (points.size() <= 50) points.push_back({{"x", 0.0}, {"y", 0.0}, {"z", kc}});
    // The four sectors give 40 points and the filler brings them to 51, just past the count at
    // which refinement starts.
    return points;
}

// The French setting shows the source texts.
class TopographyDetails : public ::testing::Test {
protected:
    // Runs before each test, so a language set by an earlier one does not carry over into the
    // expected texts.
    void SetUp() override { translations::save_language("fr"); }
};

}  // namespace

TEST_F(TopographyDetails, AxisModelQuadrantsAndGrading)
{
    struct Case {
        const char* label;
        Json keratometry;
        const char* eye;
        const char* nasal_temporal;
        const char* superior_inferior;
    };
    // The axis model is flat * cos² + steep * sin² of the flat axis for nasal and temporal, with
    // the two swapped for superior and inferior. Axis 0 therefore leaves 0.5 horizontal and axis
    // 90 moves it to the vertical. A missing axis acts like 0, a single eccentricity serves both
    // directions, and numbers may arrive as text or under several key spellings.
    const Case cases[] = {
        {"flat axis 0", {{"Exc flat", 0.50}, {"Exc steep", 0.30}, {"Axis flat", 0}}, "OD", "0.500", "0.300"},
        {"flat axis 90", {{"Exc flat", 0.50}, {"Exc steep", 0.30}, {"Axis flat", 90}}, "OD", "0.300", "0.500"},
        {"left eye", {{"Exc flat", "0.50"}, {"Exc steep", "0.30"}}, "OS", "0.500", "0.300"},
        {"only steep", {{"Exc steep", 0.4}}, "OD", "0.400", "0.400"},
        {"pivot spelling", {{"exc_f", 0.5}, {"exc_s", 0.3}, {"axe_flat", 90}}, "OD", "0.300", "0.500"},
        {"camel spelling", {{"ExcFlat", 0.5}, {"ExcSteep", 0.3}, {"AxisFlat", 90.0}}, "OD", "0.300", "0.500"},
        {"none", {{"K flat", 43}}, "OD", "N/A", "N/A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TopographyDetailsDialog d(pivot_with(c.keratometry), c.eye);
        for (const char* q : {"quadrant_nasal", "quadrant_temporal"}) EXPECT_EQ(text_of(d, q), c.nasal_temporal);
        for (const char* q : {"quadrant_superior", "quadrant_inferior"})
            EXPECT_EQ(text_of(d, q), c.superior_inferior);
    }

    TopographyDetailsDialog d(pivot_with({{"Exc flat", 0.50}, {"Exc steep", 0.30}, {"Axis flat", 0}}), "OD");
    EXPECT_TRUE(styled_with(d, "quadrant_nasal", "#dc3545"));      // 0.5 is high
    EXPECT_TRUE(styled_with(d, "quadrant_superior", "#28a745"));  // 0.3 is normal
    // The disc shortens the value to two decimals behind an initial, whereas the dialog's own
    // labels show three.
    EXPECT_EQ(QuadrantWidget::label_text("nasal", d.quadrant_eccentricities().value("nasal")), "N: 0.50");
    EXPECT_EQ(QuadrantWidget::label_text("superior", 0.3), "S: 0.30");
    EXPECT_EQ(QuadrantWidget::label_text("inferior", std::nullopt), "I: N/A");

    // Without eccentricities the label still exists and takes the grey that stands for no value.
    TopographyDetailsDialog none(pivot_with(Json::object()), "OD");
    EXPECT_TRUE(styled_with(none, "quadrant_nasal", "#6c757d"));
}

TEST_F(TopographyDetails, GradingBoundaries)
{
    // Each threshold belongs to the band above it: 0.299 is still blue while 0.3 is green, and 0.5
    // is already red.
    const std::pair<std::optional<double>, const char*> ecc[] = {
        {0.0, "#17a2b8"}, {0.299, "#17a2b8"}, {0.3, "#28a745"}, {0.4999, "#28a745"},
        {0.5, "#dc3545"}, {0.9, "#dc3545"},   {std::nullopt, "#6c757d"}};
    for (const auto& [v, colour] : ecc) EXPECT_EQ(topography_details::eccentricity_colour(v), colour);
    // Here the thresholds belong to the band below, the reverse of the eccentricity bands: exactly
    // 1.0 stays green and exactly 2.0 stays amber.
    const std::pair<double, const char*> astig[] = {
        {0.0, "#28a745"}, {1.0, "#28a745"}, {1.01, "#ffc107"}, {2.0, "#ffc107"}, {2.5, "#dc3545"}};
    for (const auto& [v, colour] : astig) EXPECT_EQ(topography_details::astigmatism_colour(v), colour);
}

TEST_F(TopographyDetails, KeratometryLookupAndAstigmatism)
{
    struct Case {
        const char* label;
        Json keratometry;
        const char* k_flat;
        const char* astigmatism;  // nullptr: row hidden
        const char* colour;
    };
    // An empty text or a numeric zero counts as absent and the next key spelling is tried, but the
    // text "0" is kept. Values given as text keep their digits, so "42.00" is not shortened.
    // Astigmatism needs both powers as numbers: 44.0 - 42.5 gives 1.50 D, while "abc" is displayed
    // yet leads to no difference.
    const Case cases[] = {
        {"empty text falls through", {{"K flat", ""}, {"k_flat", 42.5}, {"K steep", 44.0}}, "42.5 D", "1.50 D",
         "#ffc107"},
        {"text zero stays", {{"K flat", "0"}, {"k_flat", 42.5}}, "0 D", nullptr, nullptr},
        {"number zero falls through", {{"K flat", 0}, {"k_flat", "41.75"}}, "41.75 D", nullptr, nullptr},
        {"red", {{"K flat", "42.00"}, {"K steep", "44.50"}}, "42.00 D", "2.50 D", "#dc3545"},
        {"amber at 2.00", {{"K flat", 43.0}, {"K steep", 45.0}}, "43.0 D", "2.00 D", "#ffc107"},
        {"green at 1.00", {{"K flat", 43.0}, {"K steep", 44.0}}, "43.0 D", "1.00 D", "#28a745"},
        {"camel", {{"KFlat", 43.25}, {"KSteep", 44.5}}, "43.25 D", "1.25 D", "#ffc107"},
        {"missing", Json::object(), "N/A D", nullptr, nullptr},
        {"not a number", {{"K flat", "abc"}, {"K steep", 44}}, "abc D", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TopographyDetailsDialog d(pivot_with(c.keratometry), "OD");
        EXPECT_EQ(text_of(d, "value_k_flat"), QString::fromUtf8(c.k_flat));
        auto* astig = d.findChild<QLabel*>("value_astigmatism");
        if (!c.astigmatism) {
            // A hidden row means that its label is never created, not that it is left empty.
            EXPECT_EQ(astig, nullptr);
        } else {
            ASSERT_NE(astig, nullptr);
            EXPECT_EQ(astig->text(), c.astigmatism);
            EXPECT_TRUE(styled_with(d, "value_astigmatism", c.colour));
        }
    }

    TopographyDetailsDialog camel(
        pivot_with({{"KFlat", 43.25}, {"KSteep", 44.5}, {"AxisFlat", 12.5}, {"AxisSteep", 102.5},
                    {"ExcFlat", 0.55}, {"ExcSteep", nullptr}}),
        "OD");
    EXPECT_EQ(text_of(camel, "value_axis_flat"), QString::fromUtf8("12.5°"));
    EXPECT_EQ(text_of(camel, "value_axis_steep"), QString::fromUtf8("102.5°"));
    EXPECT_EQ(text_of(camel, "value_ecc_flat"), "0.55");
    // A JSON null counts as a missing value and does not turn into zero.
    EXPECT_EQ(text_of(camel, "value_ecc_steep"), "N/A");
    EXPECT_EQ(text_of(camel, "value_k_steep"), "44.5 D");
}

TEST_F(TopographyDetails, PatientBlockDatesAndFlatPivots)
{
    Json p = pivot_with(Json::object());
    // The capture date wins over the header's created_at of 2024-06-01, and the time part is cut
    // off.
    p["header"]["patient"]["capture_date"] = "2024-03-05T10:12:00";
    TopographyDetailsDialog with_capture(p, "OS");
    EXPECT_EQ(text_of(with_capture, "value_date"), "2024-03-05");
    EXPECT_EQ(text_of(with_capture, "value_name"), "Anne Test");
    EXPECT_EQ(text_of(with_capture, "value_eye"), "OD");  // the pivot's own eye
    EXPECT_EQ(text_of(with_capture, "value_topograph"), "TMS_Binary");
    // The title uses the eye passed to the constructor, even where the pivot's own eye, shown in
    // the patient block, differs.
    EXPECT_EQ(with_capture.windowTitle(), "Topography Details - OS");

    TopographyDetailsDialog created(pivot_with(Json::object()), "OD");
    EXPECT_EQ(text_of(created, "value_date"), "2024-06-01");

    // Flat pivot: blocks at the top level, no header, no date.
    const Json flat{{"patient", {{"name", "Flat"}}}, {"keratometry", {{"k_flat", 42.0}}}};
    TopographyDetailsDialog f(flat, "OS");
    EXPECT_EQ(text_of(f, "value_name"), "Flat");
    EXPECT_EQ(text_of(f, "value_date"), "N/A");
    // This pivot names no eye, so the constructor's argument fills the field.
    EXPECT_EQ(text_of(f, "value_eye"), "OS");
    EXPECT_EQ(text_of(f, "value_topograph"), "Unknown");
    EXPECT_EQ(text_of(f, "value_k_flat"), "42.0 D");

    // A JSON value that is not an object must still give a complete dialog with its default texts,
    // not an exception.
    TopographyDetailsDialog broken(Json("not a map"), "OD");
    EXPECT_EQ(text_of(broken, "value_name"), "Unknown");
    EXPECT_EQ(text_of(broken, "quadrant_nasal"), "N/A");

    QVariantMap variant{{"header", QVariantMap{{"keratometry", QVariantMap{{"KFlat", 41.5}}}}}};
    TopographyDetailsDialog from_variant(variant, "OD");
    EXPECT_EQ(text_of(from_variant, "value_k_flat"), "41.5 D");
}

TEST_F(TopographyDetails, SectorRefinementFromPoints)
{
    // Equal eccentricities make the axis model give 0.5 in every quadrant, so a different result
    // can only come from the refinement.
    const Json k{{"Exc flat", 0.5}, {"Exc steep", 0.5}, {"Axis flat", 0}};
    // Four variations 0.10, 0.10, 0.10, 0.30 (mean 0.15): ratios 2/3 -> 0.7 and 2.0 -> 1.3.
    TopographyDetailsDialog four(
        pivot_with(k, sector_points({{"nasal", 0.1}, {"temporal", 0.1}, {"superior", 0.1}, {"inferior", 0.3}})),
        "OD");
    const QuadrantMap q = four.quadrant_eccentricities();
    // Each base value of 0.5 is multiplied by its limited ratio: 0.5 * 0.7 = 0.35 and 0.5 * 1.3 =
    // 0.65.
    EXPECT_DOUBLE_EQ(*q.value("nasal"), 0.35);
    EXPECT_DOUBLE_EQ(*q.value("temporal"), 0.35);
    EXPECT_DOUBLE_EQ(*q.value("superior"), 0.35);
    EXPECT_DOUBLE_EQ(*q.value("inferior"), 0.65);

    // Two sectors suffice; the others keep the axis value.
    TopographyDetailsDialog two(pivot_with(k, sector_points({{"nasal", 0.1}, {"superior", 0.12}})), "OD");
    // The mean covers just the two usable sectors, (0.10 + 0.12) / 2 = 0.11. The ratio 0.909 lies
    // within the limits, and 0.4545 rounds to 0.455.
    EXPECT_DOUBLE_EQ(*two.quadrant_eccentricities().value("nasal"), round(0.5 * (0.1 / 0.11) * 1000) / 1000);
    EXPECT_DOUBLE_EQ(*two.quadrant_eccentricities().value("temporal"), 0.5);

    // One sector only: the unrounded axis model.
    const Json k2{{"Exc flat", 0.5}, {"Exc steep", 0.3}, {"Axis flat", 30}};
    TopographyDetailsDialog one(pivot_with(k2, sector_points({{"nasal", 0.1}})), "OD");
    // For an axis of 30 degrees cos² is 0.75 and sin² is 0.25, which gives 0.375 + 0.075 = 0.45.
    const double c = std::cos(30 * M_PI / 180), s = std::sin(30 * M_PI / 180);
    EXPECT_DOUBLE_EQ(*one.quadrant_eccentricities().value("nasal"), 0.5 * c * c + 0.3 * s * s);

    // 50 points or fewer: the refinement is not tried.
    Json few = sector_points({{"nasal", 0.1}, {"temporal", 0.1}, {"superior", 0.1}, {"inferior", 0.3}});
    // Removes only the 11 filler points at the end. The 40 sector points remain complete, so the
    // total count alone stops the refinement, which would otherwise give 0.65.
    few.erase(few.begin() + 40, few.end());
    TopographyDetailsDialog small(pivot_with(k, few), "OD");
    EXPECT_DOUBLE_EQ(*small.quadrant_eccentricities().value("inferior"), 0.5);
}

TEST_F(TopographyDetails, DiscPutsTheNasalLabelOnTheEyesSide)
{
    // Only nasal reaches 0.5, so its text is the one drawn in red and can be located by colour
    // alone.
    const QuadrantMap values{{"nasal", 0.6}, {"temporal", 0.2}, {"superior", 0.4}, {"inferior", std::nullopt}};
    for (const char* eye : {"OD", "OS"}) {
        SCOPED_TRACE(eye);
        QuadrantWidget w(values, eye);
        w.resize(220, 220);
        const auto anchors = w.label_anchors(w.size());
        const int cx = 110;
        const bool od = QString(eye) == "OD";
        EXPECT_EQ(anchors["nasal"].x() > cx, od);
        EXPECT_EQ(anchors["temporal"].x() > cx, !od);
        // Seen from the centre at 110, the anchor lies 15 pixels beyond a disc radius of 80, so y
        // is 15 here and 205 for inferior. Neither depends on the eye.
        EXPECT_EQ(anchors["superior"], QPoint(85, 110 - 80 - 15));
        EXPECT_EQ(anchors["inferior"], QPoint(85, 110 + 80 + 15));

        // The red (high) nasal text is drawn on that side.
        const QImage img = w.grab().toImage();
        int red_left = 0, red_right = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor px(img.pixel(x, y));
                // The limits leave room for antialiased edges around #dc3545, which is (220, 53,
                // 69). The blue, green and grey used for the other labels have too little red to
                // pass.
                if (px.red() > 180 && px.green() < 110 && px.blue() < 110) (x < cx ? red_left : red_right)++;
            }
        EXPECT_GT(od ? red_right : red_left, 0);
        EXPECT_EQ(od ? red_left : red_right, 0);
    }
}

TEST_F(TopographyDetails, OffDisplayEstimators)
{
    TopographyDetailsDialog d(pivot_with(Json::object()), "OD");
    // Curvature fit: centre 44 D, periphery at 5.5 mm 40 D.
    std::vector<double> r, z;
    for (int i = 0; i < 5; ++i) {
        r.push_back(1.0);
        z.push_back(44.0);
        r.push_back(5.5);
        z.push_back(40.0);
    }
    const double r0 = 337.5 / 44.0;
    // The central radius is about 7.67 mm and the power drops by 4 / 44 = 0.091. Divided by (5.5 /
    // 7.67)² = 0.514 this gives 0.177, whose root is about 0.42, below the 0.9 cap.
    const double expected = std::round(std::min(std::sqrt((4.0 / 44.0) / std::pow(5.5 / r0, 2)), 0.9) * 1000) / 1000;
    ASSERT_TRUE(d._fit_eccentricity_from_curvature(r, z).has_value());
    EXPECT_DOUBLE_EQ(*d._fit_eccentricity_from_curvature(r, z), expected);
    // Drops the last peripheral sample, leaving five central and four peripheral ones, which no
    // longer give a result.
    r.resize(9);
    z.resize(9);
    EXPECT_FALSE(d._fit_eccentricity_from_curvature(r, z).has_value());

    // Elevations: centre radius 8, periphery 10 -> ratio 0.8, e = 0.6.
    std::vector<double> er, ez;
    // Height of a sphere of the given radius at distance ri from its apex, so the estimator should
    // recover that same radius from each point.
    auto add = [&](double ri, double radius) {
        er.push_back(ri);
        ez.push_back(radius - std::sqrt(radius * radius - ri * ri));
    };
    for (double ri : {1.0, 1.5, 1.8}) add(ri, 8.0);
    for (double ri : {3.0, 3.5}) add(ri, 10.0);
    ASSERT_TRUE(d._estimate_eccentricity_from_elevations(er, ez).has_value());
    // The eccentricity is sqrt(1 - 0.8²) = 0.6. A tolerance is needed because the radii are
    // recovered through rounded square roots.
    EXPECT_NEAR(*d._estimate_eccentricity_from_elevations(er, ez), 0.6, 1e-9);
    // Swaps the point at 3.5 mm for a nearly flat one. The point at 3.0 mm still supplies a
    // peripheral radius, so an estimate remains.
    er.pop_back();
    ez.pop_back();
    er.push_back(3.2);
    ez.push_back(0.0005);  // too flat to give a radius
    EXPECT_TRUE(d._estimate_eccentricity_from_elevations(er, ez).has_value());
}

TEST_F(TopographyDetails, CloseAcceptsTheDialog)
{
    TopographyDetailsDialog d(pivot_with(Json::object()), "OD");
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.minimumSize(), QSize(500, 400));
    auto* close = d.findChild<QPushButton*>("close_button");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    // click() runs the connected slots before it returns, so the result can be read at once
    // without an event loop.
    close->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);

    // Other languages look the texts up in the shared tables.
    for (const char* lang : {"zh", "en"}) {
        // The language has to be set before the dialog is built for its texts to come from that
        // table.
        translations::save_language(lang);
        const auto& table = translations::get_translations(lang);
        TopographyDetailsDialog t(pivot_with(Json::object()), "OD");
        // Falling back to the key itself keeps the expectation valid when a table has no entry for
        // the text.
        EXPECT_EQ(t.findChild<QPushButton*>("close_button")->text(), table.value("Close", "Close")) << lang;
        EXPECT_EQ(t.windowTitle(), table.value("Topography Details", "Topography Details") + " - OD") << lang;
    }
}
