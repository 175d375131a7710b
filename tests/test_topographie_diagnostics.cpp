// Eccentricity report of a Menicon two-eye export along its principal
// meridians, on exams built in code.

#include "reader_fixtures_myah.h"
#include "test_support.h"
#include "tools/menicon_views.h"
#include "topographes/topographie_diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace topographie;

namespace {

// Samples on 36 half-meridians (every 10 degrees) by 20 distances up to 3.8
// mm; squared tangential radius 7.8^2 + slope * d^2.
MeniconExam conic_exam(double flat_axis, double slope_flat, double slope_steep)
{
    // SteepK and both steep readings stay unset: the report needs only the flat axis and takes the
    // steep meridian at right angles to it.
    MeniconExam exam;
    exam.flat_k = 7.8;
    exam.flat_angle = flat_axis;
    auto& a = exam.grids["PolarAngle"].values;
    auto& r = exam.grids["PolarRadius"].values;
    auto& t = exam.grids["TangentialCurvatures"].values;
    for (int m = 0; m < 36; ++m) {
        const double deg = m * 10.0;
        // The remainder folds opposite half-meridians together. With a flat axis of 170, both 170
        // and 350 give 0 and take the flat slope; the other 34 half-meridians take the steep one.
        // The axis must be a multiple of 10, or no half-meridian falls within 1 degree of it.
        const bool flat = std::abs(std::remainder(deg - flat_axis, 180.0)) < 1;
        for (int k = 0; k < 20; ++k) {
            // Distances run from 0 to 3.8 mm, so every half-meridian starts with a sample at the
            // same centre point.
            const double d = 0.2 * k;
            a.push_back(deg * M_PI / 180.0);
            r.push_back(d);
            // The squared radius is linear in the squared distance, so the slope can be recovered
            // exactly. The expected reports follow Q = slope - 1 and e = sqrt(-Q): a slope of 0.75
            // gives Q = -0.25 and e = 0.5.
            t.push_back(std::sqrt(7.8 * 7.8 + (flat ? slope_flat : slope_steep) * d * d));
        }
    }
    return exam;
}

std::string report(const std::map<QString, MeniconExam>& exams)
{
    testing::internal::CaptureStdout();
    // The report is only printed, so the captured console text is the sole result to compare.
    compute_eccentricity_at_6mm(exams);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(MeniconEccentricityReport, PrincipalMeridiansAndMissingData)
{
    MeniconExam no_axis = conic_exam(10, 0.75, 0.75);
    no_axis.flat_angle.reset();
    MeniconExam no_grids;
    // The axis is set so that this exam passes the axis check and is turned away for its missing
    // grids, not for a missing meridian.
    no_grids.flat_k = 7.8;
    no_grids.flat_angle = 0;
    MeniconExam sparse = conic_exam(0, 0.75, 0.75);
    // The first five samples all lie on half-meridian 0, at distances 0 to 0.8 mm. The grids stay
    // equal in length, so the exam counts as having data, yet the flat meridian has too few points
    // and the steep one has none.
    for (auto* g : {"PolarAngle", "PolarRadius", "TangentialCurvatures"}) sparse.grids[g].values.resize(5);

    struct Case {
        const char* name;
        std::map<QString, MeniconExam> exams;
        std::string body;
    };
    // The map sorts Left before Right, so right first is an order the report imposes itself. The
    // steep meridian is the flat one plus 90, folded below 180: 170 + 90 = 260 becomes 80. The
    // slope of 1.2 would give Q = 0.2, but a positive Q is reported as 0.
    const std::vector<Case> cases = {
        {"both eyes, right first",
         {{"Left", conic_exam(170, 1.2, 0.36)}, {"Right", conic_exam(10, 0.75, 0.91)}},
         "Right - Kflat (10.0°) : Q = -0.250, e = 0.500\n"
         "Right - Ksteep (100.0°) : Q = -0.090, e = 0.300\n"
         "Left - Kflat (170.0°) : Q = 0.000, e = 0.000\n"
         "Left - Ksteep (80.0°) : Q = -0.640, e = 0.800\n"},
        {"no flat axis", {{"Right", no_axis}}, "Pas de Kflat/Ksteep pour Right, impossible de calculer e.\n"},
        {"no grids", {{"Left", no_grids}}, "Left : Données insuffisantes.\n"},
        {"too few samples",
         {{"Right", sparse}},
         "Right Kflat : pas assez de points pour calculer e.\nRight Ksteep : pas assez de points pour calculer e.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(report(c.exams), "--- Calcul de l'excentricité (e/Q) à 6mm sur les méridiens principaux ---\n" +
                                       c.body + "--- Fin du calcul excentricité ---\n")
            << c.name;
}

TEST(MeniconViews, PanelsSamplesAndSharedRange)
{
    MeniconExam right = conic_exam(10, 0.75, 0.91);
    right.grids["TangentialCurvatures"].values[0] = -1;  // invalid samples are left out
    right.grids["TangentialCurvatures"].values[1] = NAN;
    MeniconExam left_without_grids;
    const std::map<QString, MeniconExam> both = {{"Right", right}, {"Left", left_without_grids}};

    const auto samples = eye_samples(right);
    ASSERT_TRUE(samples);
    // 36 x 20 = 720 samples, less the two spoiled above.
    EXPECT_EQ(samples->t.size(), 36u * 20 - 2);
    EXPECT_FALSE(eye_samples(left_without_grids));

    // The eye without grids adds nothing to the range. The low end stays at 7.8 because the other
    // half-meridians still have their centre sample; the high end is the steep slope at 3.8 mm,
    // about 8.60. Had the -1 been counted, it would have become the low end.
    const auto [lo, hi] = shared_tangential_range(both);
    EXPECT_DOUBLE_EQ(lo, 7.8);
    EXPECT_NEAR(hi, std::sqrt(7.8 * 7.8 + 0.91 * 3.8 * 3.8), 1e-12);
    // With no sample in any eye the range falls back to 6 to 12, so a colour scale can still be
    // built.
    EXPECT_EQ(shared_tangential_range({{"Left", left_without_grids}}), std::make_pair(6.0, 12.0));

    struct Case {
        MeniconDoubleView::Mode mode;
        const char* right_title;
    };
    for (const Case& c : {Case{MeniconDoubleView::Mode::Points, "Right - Nuage de points tangentielle"},
                          Case{MeniconDoubleView::Mode::Smooth, "Right - Carte tangentielle lissée"}}) {
        MeniconDoubleView view(both, c.mode);
        EXPECT_EQ(view.panel_title("Right"), QString::fromUtf8(c.right_title));
        // An eye that is present but has no samples keeps its panel and says so, unlike an eye
        // absent from the map, checked below.
        EXPECT_EQ(view.panel_title("Left"), QStringLiteral("Left: pas de données"));
        // Drawing both panels (the smoothed one interpolates) must not fail.
        const QImage shot = view.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        MeniconDoubleView right_only({{"Right", right}}, c.mode);
        EXPECT_FALSE(right_only.panel_title("Left"));  // an absent eye's panel is hidden
    }
}

TEST(MeniconViews, ExportReadFromFileGivesBothPanels)
{
    const QString path = test_support::test_workdir() + "/MYAH.xml";
    using namespace reader_fixtures_myah;
    write_file(path, menicon_xml({menicon_exam("Right"), menicon_exam("Left", 7.9)}));
    const auto exams = parse_both_eyes(path);
    MeniconDoubleView view(exams, MeniconDoubleView::Mode::Smooth);
    EXPECT_EQ(view.panel_title("Right"), QStringLiteral("Right - Carte tangentielle lissée"));
    EXPECT_EQ(view.panel_title("Left"), QStringLiteral("Left - Carte tangentielle lissée"));
    // Flat axis 175: the steep meridian at 85 degrees has no samples within 5 degrees on 24 meridians.
    testing::internal::CaptureStdout();
    compute_eccentricity_at_6mm(exams);
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the beginning of the line is compared, since the figure itself depends on the fixture's
    // surface.
    EXPECT_NE(out.find("Right - Kflat (175.0°) : Q = "), std::string::npos) << out;
    EXPECT_NE(out.find("Right Ksteep : pas assez de points pour calculer e."), std::string::npos) << out;
}

TEST(MeniconSingleExam, ParseCornealTopography)
{
    // Only PolarAngle states its counts, so it is the one grid here that can get a shape. All four
    // hold three values, which keeps the synthetic surface from replacing them.
    const QString grids = "<PolarAngle><Cols>3</Cols><Rows>1</Rows><Data>0 1.5708 3.1416</Data></PolarAngle>"
                          "<PolarRadius><Data>0 1 2</Data></PolarRadius>"
                          "<AxialCurvatures><Data>7.8 7.9 8.0</Data></AxialCurvatures>"
                          "<TangentialCurvatures><Data>7.7 7.8 7.9</Data></TangentialCurvatures>";
    struct Case {
        const char* name;
        QString xml;                   // empty: no file
        bool parsed;
        QString eye, date;
        bool synthetic;
        const char* console;           // a line the run prints
    };
    // Rows are tied to file names by their position: the first becomes exam0.xml, the third
    // exam2.xml, and both are read again after the loop. Add new cases at the end, or adjust those
    // two names.
    const std::vector<Case> cases = {
        {"menicon export, first exam",
         "<MeniconExportation><Patient><LastName>Durand</LastName><FirstName>Ana</FirstName></Patient>"
         "<MeniconPatient><Eye> Left </Eye><Date>2024-01-02</Date><Data><FlatK>7.8</FlatK><SteepK>7.6</SteepK>"
         "<FlatAngle>10</FlatAngle><AxialLength>23.5</AxialLength><PupilCenter><X>0.1</X><Y>-0.2</Y></PupilCenter>"
         "<CornealHeight><Cols>2</Cols><Rows>1</Rows><Values>0.5 0.25</Values></CornealHeight>" +
             grids +
             "</Data></MeniconPatient><MeniconPatient><Eye>Right</Eye><Data/></MeniconPatient></MeniconExportation>",
         true, "Left", "2024-01-02", false, "PolarAngle: 3 valeurs"},
        {"other root, first Data anywhere", "<Other><Exam><Data>" + grids + "</Data></Exam></Other>", true,
         "Unknown", "Unknown", false, "Élément racine: Other"},
        {"unequal grids become the synthetic surface",
         "<MeniconExportation><MeniconPatient><Eye>Right</Eye><Data><PolarAngle><Data>0 1</Data></PolarAngle>"
         "<PolarRadius><Data>0</Data></PolarRadius></Data></MeniconPatient></MeniconExportation>",
         true, "Right", "Unknown", true, "Création de données synthétiques pour les tests..."},
        {"no Data node", "<MeniconExportation><MeniconPatient><Eye>Right</Eye></MeniconPatient></MeniconExportation>",
         false, "", "", false, "Structure de données non reconnue. Impossible de trouver le nœud 'Data'."},
        {"malformed", "<MeniconExportation><Data>", false, "", "", false, "Erreur lors du parsing du fichier XML: "},
        {"bad number", "<A><Data><FlatK>abc</FlatK></Data></A>", false, "", "", false,
         "Erreur lors du parsing du fichier XML: "},
        {"missing file", "", false, "", "", false, "Erreur lors du parsing du fichier XML: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = test_support::test_workdir() + QStringLiteral("/exam%1.xml").arg(n++);
        if (!c.xml.isEmpty()) reader_fixtures_myah::write_file(path, c.xml.toUtf8());
        testing::internal::CaptureStdout();
        // Unlike the two-eye parser, this one does not throw on malformed XML, a bad number or a
        // missing file: it prints the reason and returns an empty optional.
        const auto got = parse_corneal_topography(path);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.console), std::string::npos) << c.name << "\n" << out;
        ASSERT_EQ(got.has_value(), c.parsed) << c.name;
        // Nothing is left to compare for a refused file; the eye and date in those rows are only
        // fillers.
        if (!got) continue;
        EXPECT_EQ(got->eye, c.eye) << c.name;
        EXPECT_EQ(got->date, c.date) << c.name;
        EXPECT_EQ(got->synthetic, c.synthetic) << c.name;
    }

    // The full record of the first case.
    const auto first = parse_corneal_topography(test_support::test_workdir() + "/exam0.xml");
    ASSERT_TRUE(first);
    // The patient's fields are kept as pairs of tag and text in the order of the file, not sorted
    // by tag.
    const std::vector<std::pair<QString, QString>> patient = {{"LastName", "Durand"}, {"FirstName", "Ana"}};
    EXPECT_EQ(first->patient, patient);
    EXPECT_EQ(first->topography.flat_k, 7.8);
    EXPECT_EQ(first->topography.flat_angle, 10.0);
    // The file has no SteepAngle element, and the reading stays unset instead of becoming 0.
    EXPECT_FALSE(first->topography.steep_angle);
    EXPECT_EQ(first->axial_length, 23.5);
    EXPECT_EQ(first->pupil_x, 0.1);
    EXPECT_EQ(first->pupil_y, -0.2);
    // The height grid's column count is kept as the text of the file, while its values are parsed
    // into numbers.
    EXPECT_EQ(first->height_cols, QStringLiteral("2"));
    EXPECT_EQ(first->height_values, (std::vector<double>{0.5, 0.25}));
    const auto& angle = first->topography.grids.at("PolarAngle");
    // The shape is rows first, then columns, although the file gives Cols before Rows.
    EXPECT_EQ(angle.shape, std::make_pair(1, 3));

    // The synthetic surface: 50 radii by 100 angles, a paraboloid of axial values.
    const auto synthetic = parse_corneal_topography(test_support::test_workdir() + "/exam2.xml");
    ASSERT_TRUE(synthetic);
    const auto& axial = synthetic->topography.grids.at("AxialCurvatures").values;
    ASSERT_EQ(axial.size(), 5000u);
    // The axial value is 42 at the centre and falls to 42 - 0.5 x 16 = 34 at the last sample.
    EXPECT_DOUBLE_EQ(axial.front(), 42.0);
    EXPECT_NEAR(axial.back(), 42 - 0.5 * 16, 1e-9);
    // The angle varies fastest, so index 99 is the last angle on the first radius. It reaches the
    // full turn, which means the first and last angles point the same way.
    EXPECT_NEAR(synthetic->topography.grids.at("PolarAngle").values[99], 2 * M_PI, 1e-12);
}

TEST(MeniconSingleExam, ViewsTitleAndMissingSamples)
{
    const MeniconExam exam = conic_exam(10, 0.75, 0.91);
    for (const auto& [mode, title] :
         {std::make_pair(MeniconDoubleView::Mode::Points, "Carte Tangentielle - nuage de points bruts"),
          std::make_pair(MeniconDoubleView::Mode::Smooth, "Carte Tangentielle - rendu lissé/interpolé")}) {
        MeniconDoubleView view(exam, mode);
        EXPECT_TRUE(view.has_data());
        // A view built from a single exam has one panel, looked up under an empty eye name.
        EXPECT_EQ(view.panel_title(QString()), QString::fromUtf8(title));
        EXPECT_FALSE(view.grab().toImage().isNull());
    }
    // Without the tangential grid nothing is shown (the call would otherwise wait for a window).
    MeniconExam no_tangential = exam;
    no_tangential.grids.erase("TangentialCurvatures");
    testing::internal::CaptureStdout();
    // Both calls must return at once after printing their message, in the order compared below.
    plot_topography_points(no_tangential);
    plot_topography_smooth(no_tangential);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Pas de données tangentielles pour scatter\nPas de données tangentielles pour interpolation\n");
}
