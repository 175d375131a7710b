// Lens zone geometry and the fluorescein picture drawn from it.
#include "utils/fluo_generator_cadrelle.h"
#include "utils/json_file.h"
#include "utils/png_writer.h"
#include "utils/vyr_night_geometry.h"

#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace fluo_generator_cadrelle;
using calculation_engine::EyeInputs;
using vyr_night_geometry::LensGeometry;
using vyr_night_geometry::VYRNightGeometry;

namespace {

void expect_list(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
}

std::vector<double> widths(const LensGeometry& g)
{
    return {g.flatMeridian.w.begin() + 1, g.flatMeridian.w.begin() + 6};
}

EyeInputs eye_inputs(double k_flat = 43.0, double exc_flat = 0.5)
{
    EyeInputs in;
    in.k_flat = k_flat;
    in.k_steep = k_flat + 1.0;
    in.exc_flat = exc_flat;
    in.exc_steep = exc_flat;
    in.corneal_diameter = QStringLiteral("11.8");
    return in;
}

QVariantMap lens(const QString& m, const QString& diameter, const QString& zo, const QString& s = "43.00",
                 const QString& t = QString(), const QString& p = "44.00")
{
    QVariantMap r{{"S", s}, {"M", m}, {"Diameter", diameter}, {"P", p}, {"Zo", zo}};
    if (!t.isNull()) r.insert("T", t);
    return r;
}

// The generator's profile for a record, as the two-eye entry builds it.
CadrelleFluoGenerator profile_for(double m, double diameter, double zo, double s = 43.0)
{
    CadrelleFluoGenerator g;
    const auto [params, cornea] = g.generate_from_pmst(44.0, m, s, std::nullopt, diameter, zo, 43.0, 0.5);
    g.calculate_clearance_profile(params, cornea, 40);
    return g;
}

double clearance_at(const CadrelleFluoGenerator& g, double distance)
{
    for (size_t i = 0; i < g.distances.size(); ++i)
        if (std::abs(g.distances[i] - distance) < 1e-9) return g.clearances[i];
    ADD_FAILURE() << "no sample at " << distance;
    return NAN;
}

}  // namespace

TEST(LensZoneGeometry, WorkedExample)
{
    const LensGeometry g = VYRNightGeometry::create_example_vyr_night();
    EXPECT_EQ(g.model, "lens:rigid:vyr_night");
    EXPECT_EQ(g.nbRadius, 8);
    EXPECT_EQ(g.reverse, 0);
    EXPECT_DOUBLE_EQ(g.tltCentre, 8.0);
    EXPECT_DOUBLE_EQ(g.excRef, 0.5);
    expect_list(g.flatMeridian.r, {9.29, 7.469, 8.891, 8.603, 11.427, 11.427, 11.427, 11.427}, 5e-4);
    EXPECT_NEAR(g.flatMeridian.cr, 9.29, 1e-12);
    EXPECT_NEAR(g.steepMeridian.cr, 8.9118, 1e-12);
    EXPECT_NEAR(g.steepMeridian.r[1], 0.804 * 8.9118, 1e-12);
    EXPECT_NEAR(g.flatMeridian.tltr[1], 65.0, 1e-12);
    expect_list(g.flatMeridian.tltr, {-1, 65, 0, 15, 0, 105, 105, 105}, 1e-12);
    expect_list(widths(g), {0.7, 0.6, 0.7, 0.6, 0.4}, 1e-12);
    EXPECT_DOUBLE_EQ(g.flatMeridian.w[0], -1.0);
    expect_list(g.flatMeridian.diam, {5.0, 6.4, 7.6, 9.0, 10.2, 11.0, 11.0, 11.0}, 1e-12);
    EXPECT_NEAR(g.TotalDiameter, 11.0, 1e-12);
    expect_list(g.flatMeridian.excr, std::vector<double>(8, 0.0), 0);
    // The meridians share everything but their radii.
    EXPECT_EQ(g.steepMeridian.diam, g.flatMeridian.diam);
    EXPECT_EQ(g.steepMeridian.w, g.flatMeridian.w);
    EXPECT_EQ(g.steepMeridian.tltr, g.flatMeridian.tltr);
}

TEST(LensZoneGeometry, MiddleWidthsByDiameter)
{
    const struct {
        double diameter;
        std::vector<double> widths;
    } cases[] = {
        {10.0, {0.7, 1.4 / 3, 1.4 / 3, 1.4 / 3, 0.4}},
        // w3 computes to 0.2999999999999996, under 0.3: the three share the rest.
        {10.2, {0.7, 0.5, 0.5, 0.5, 0.4}},
        {10.4, {0.7, 0.6, 0.4, 0.6, 0.4}},
        {11.0, {0.7, 0.6, 0.7, 0.6, 0.4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diameter);
        const LensGeometry g = VYRNightGeometry::generate_lens_geometry(7.8, -2.0, c.diameter);
        expect_list(widths(g), c.widths, 1e-9);
        EXPECT_NEAR(g.TotalDiameter, c.diameter, 1e-9);
    }
    expect_list(VYRNightGeometry::generate_lens_geometry(7.8, 0, 10.0).flatMeridian.diam,
                {5.0, 6.4, 7.333, 8.267, 9.2, 10.0, 10.0, 10.0}, 5e-4);
}

TEST(LensZoneGeometry, TearLayerTargets)
{
    const struct {
        double m, diameter, reverse, edge;
    } cases[] = {
        {0.0, 10.0, 35, 80},  {2.0, 10.0, 55, 90},   {-2.0, 10.0, 55, 90},
        {3.5, 10.0, 70, 97.5}, {4.0, 11.6, 70, 116}, {4.0, 10.0, 70, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m);
        const LensGeometry g = VYRNightGeometry::generate_lens_geometry(7.8, c.m, c.diameter);
        EXPECT_NEAR(g.flatMeridian.tltr[1], c.reverse, 1e-9);
        for (int i = 5; i < 8; ++i) EXPECT_NEAR(g.flatMeridian.tltr[i], c.edge, 1e-9);
    }
}

TEST(LensZoneGeometry, RadiiFollowSignedMAndT)
{
    // S 43.00 D is k 7.8488 mm; M enters with its sign.
    const double k = 337.5 / 43.0;
    EXPECT_NEAR(VYRNightGeometry::generate_lens_geometry(k, 2.0, 10.6).flatMeridian.cr, 7.5988, 5e-5);
    EXPECT_NEAR(VYRNightGeometry::generate_lens_geometry(k, -2.0, 10.6).flatMeridian.cr, k + 0.19 + 0.44, 1e-12);
    for (const std::optional<double> t : {std::optional<double>(), std::optional<double>(0.0)}) {
        const LensGeometry g = VYRNightGeometry::generate_lens_geometry(k, 2.0, 10.6, t);
        EXPECT_EQ(g.steepMeridian.r, g.flatMeridian.r);
    }
    expect_list(VYRNightGeometry::calculate_tlt_radii(10.0, 0.0), {8.04, 9.57, 9.26, 12.3, 12.3, 12.3, 12.3}, 1e-12);
}

TEST(LensZoneGeometry, ParametersFromCalculation)
{
    auto p = vyr_night_geometry::parameters_from_calculation({});
    EXPECT_EQ(p.s_value, 8.0);
    EXPECT_EQ(p.m_value, 0.0);
    EXPECT_EQ(p.diameter, 10.2);
    EXPECT_FALSE(p.t_value);
    EXPECT_FALSE(p.p_value);
    p = vyr_night_geometry::parameters_from_calculation(
        {{"S", "7.85"}, {"M", "2.00"}, {"Diameter", " 10.60 "}, {"T", "0.50"}, {"P", 44.5}});
    EXPECT_EQ(p.s_value, 7.85);
    EXPECT_EQ(p.diameter, 10.6);
    EXPECT_EQ(p.t_value, 0.5);
    EXPECT_EQ(p.p_value, 44.5);
    EXPECT_THROW(vyr_night_geometry::parameters_from_calculation({{"M", "2,00"}}), std::invalid_argument);
    EXPECT_THROW(vyr_night_geometry::parameters_from_calculation({{"S", ""}}), std::invalid_argument);
}

TEST(FluoProfile, ZoneBoundariesAndTargets)
{
    // M 2.00, diameter 10.60: boundaries and thickness targets at each, for
    // both optical zones (the edge target follows the lens diameter).
    const struct {
        double zo;
        std::vector<double> boundaries;
    } cases[] = {
        {5.0, {2.5, 3.2, 3.8, 4.3, 4.9, 5.3}},
        {6.0, {3.0, 3.7, 4.3, 4.8, 5.4, 5.8}},
    };
    const std::vector<double> targets = {8, 55, 0, 15, 0, 96};
    const std::vector<double> mapped = {0.0571, 0.5417, 0, 0.1367, 0, 0.8167};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zo);
        CadrelleFluoGenerator g;
        const auto [params, cornea] = g.generate_from_pmst(44.0, 2.0, 43.0, std::nullopt, 10.6, c.zo, 43.0, 0.5);
        ASSERT_EQ(params.zones.size(), 6u);
        EXPECT_EQ(params.zones[0].name, "Zone optique");
        EXPECT_EQ(params.zones[4].name, QString::fromUtf8("Périphérie"));
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(params.zones[i].diameter_end / 2, c.boundaries[i], 1e-9);
            EXPECT_NEAR(params.zones[i].tlt_offset * 1000, targets[i], 1e-9);
        }
        g.calculate_clearance_profile(params, cornea, 40);
        EXPECT_EQ(g.distances.size(), 235u);
        EXPECT_EQ(g.distances.front(), 0.0);
        EXPECT_NEAR(clearance_at(g, 0.0), 8.0, 1e-12);
        for (size_t i = 0; i < 6; ++i) {
            const double at = clearance_at(g, params.zones[i].diameter_end / 2);
            EXPECT_NEAR(at, targets[i], 1e-9);
            EXPECT_NEAR(CadrelleFluoGenerator::_apply_medical_mapping(at / 140.0), mapped[i], 5e-5);
        }
    }
}

TEST(FluoProfile, SagittaModeWithoutExplicitTargets)
{
    // A geometry that is not in explicit mode takes lens sagitta + offset
    // minus the cornea's sagitta.
    CadrelleFluoGenerator g;
    FluoLensParams lens;
    lens.zones.push_back({"Zone optique", 8.0, 0.0, 2.0, 0.0, 0.008});
    const auto [d, c] = g.calculate_clearance_profile(lens, {7.8, 0.5}, 3);
    ASSERT_EQ(d.size(), 3u);
    const double expected = 1000 * (CadrelleFluoGenerator::_h_sag(8.0, 1.0, 1.0) + 0.008 -
                                    CadrelleFluoGenerator::_h_sag(7.8, 0.75, 1.0));
    EXPECT_NEAR(c[2], expected, 1e-12);
    EXPECT_EQ(CadrelleFluoGenerator::_h_sag(-1.0, 1.0, 1.0), 0.0);
    EXPECT_EQ(CadrelleFluoGenerator::_h_sag(1.0, 1.0, 2.0), 0.0);
}

TEST(FluoPicture, MappingAndColours)
{
    const struct {
        double thickness, mapped;
    } cases[] = {{0, 0}, {3, 0}, {10, 0.08}, {25, 0.25}, {50, 0.5}, {80, 0.75}, {110, 0.875}, {140, 1.0}, {500, 1.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(CadrelleFluoGenerator::_apply_medical_mapping(std::min(c.thickness / 140.0, 1.0)), c.mapped, 1e-12)
            << c.thickness;
    const FluoColormap& map = FluoColormap::medical_fluorescein();
    EXPECT_EQ(map.colour(0.0), qRgb(0, 0, 0));
    EXPECT_EQ(map.colour(0.02), qRgb(0, 0, 0));
    EXPECT_EQ(map.colour(1.0), qRgb(0xee, 0xff, 0xee));
    EXPECT_EQ(map.colours()[511], qRgb(0xee, 0xff, 0xee));
    for (int i = 1; i < FluoColormap::N; ++i) EXPECT_GE(qGreen(map.colours()[i]), qGreen(map.colours()[i - 1]));
}

TEST(FluoPicture, LayoutAtFourHundredDpi)
{
    const CadrelleFluoGenerator g = profile_for(2.0, 10.6, 5.0);
    const QImage image = g.render_fluo_image(400);
    // 11.7 inches of axes plus 0.2 inch all round.
    ASSERT_EQ(image.size(), QSize(4840, 4840));
    const FluoColormap& map = FluoColormap::medical_fluorescein();
    const int band8 = static_cast<int>(std::ceil(CadrelleFluoGenerator::_apply_medical_mapping(8.0 / 140) * 300)) - 1;
    EXPECT_EQ(image.pixel(2420, 2420), map.colour((band8 + 0.5) / 300));
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
    // The lens edge (5.3 mm) lies at 2127 px from the centre; 96 µm is bright.
    EXPECT_GT(qGreen(image.pixel(2420 + 2120, 2420)), 200);
    EXPECT_EQ(image.pixel(2420 + 2135, 2420), qRgb(0, 0, 0));
}

// The pictures' pixels are pinned (a digest of each row's pixels and of the
// colour table): the drawing may get faster, never different. Centres on a
// pixel corner (4840 px) and on a pixel centre (883 and 448 px); palette
// pictures and one of more than 256 colours (M 4, diameter 11.6).
TEST(FluoPicture, KeepsItsPixels)
{
    auto digest = [](const QImage& image) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        for (int y = 0; y < image.height(); ++y)
            hash.addData(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * image.depth() / 8);
        for (const QRgb c : image.colorTable()) {
            const uchar bytes[4] = {uchar(qBlue(c)), uchar(qGreen(c)), uchar(qRed(c)), uchar(qAlpha(c))};
            hash.addData(reinterpret_cast<const char*>(bytes), 4);
        }
        return hash.result().toHex().left(12);
    };
    const struct {
        double m, diameter, zo;
        int dpi;
        const char* digest;
    } cases[] = {
        {2.0, 10.6, 6.0, 400, "18fc5cce3e08"},
        {4.0, 11.6, 5.0, 400, "d67ba2efe1ee"},
        {0.75, 10.0, 5.0, 73, "962127c7295a"},
        {3.25, 11.6, 6.0, 37, "beeb96a9d1db"},
    };
    for (const auto& c : cases) {
        const QImage image = profile_for(c.m, c.diameter, c.zo).render_fluo_image(c.dpi);
        EXPECT_EQ(digest(image), QByteArray(c.digest)) << c.m << " " << c.diameter << " " << c.zo << " " << c.dpi;
    }
}

// Only half of each row and half of the rows are computed, the rest copied
// from the mirror image: every pixel must still match the one across the
// diagonal, whether the centre falls on a pixel corner (4840 px) or on a
// pixel centre (883 px).
TEST(FluoPicture, SameAcrossBothAxesAndTheDiagonal)
{
    const CadrelleFluoGenerator g = profile_for(4.5, 10.6, 6.0);
    for (const int dpi : {400, 73}) {
        const QImage image = g.render_fluo_image(dpi);
        const int n = image.width();
        ASSERT_EQ(image.height(), n);
        ASSERT_EQ(image.format(), QImage::Format_Indexed8);
        int mismatches = 0;
        for (int y = 0; y < n; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < n; ++x) {
                mismatches += row[x] != image.constScanLine(x)[y];
                mismatches += row[x] != row[n - 1 - x];
            }
        }
        EXPECT_EQ(mismatches, 0) << dpi;
    }
}

// The shown picture is the area mean of the file's: checked against a
// plain mean over every covered pixel, with fractional edges (4 source
// pixels per 3 shown ones across, 10 per 3 down). A picture that is its own
// mirror image top to bottom has only its upper half averaged: one that
// differs in a single pixel is averaged whole.
TEST(FluoPicture, FittedPictureIsTheAreaMean)
{
    auto picture = [](bool mirrored, bool one_pixel_off) {
        QImage indexed(40, 100, QImage::Format_Indexed8);
        indexed.setColorTable({qRgb(0, 0, 0), qRgb(0, 200, 40), qRgb(250, 255, 250), qRgb(10, 90, 30)});
        for (int y = 0; y < indexed.height(); ++y) {
            const int v = mirrored ? std::min(y, 99 - y) : y;
            for (int x = 0; x < indexed.width(); ++x) indexed.setPixel(x, y, static_cast<uint>((x / 3 + v / 7 + x * v % 5) % 4));
        }
        if (one_pixel_off) indexed.setPixel(5, 97, (indexed.pixelIndex(5, 97) + 2) % 4);
        return indexed;
    };
    for (const auto& [mirrored, off] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
        SCOPED_TRACE(std::to_string(mirrored) + std::to_string(off));
        const QImage indexed = picture(mirrored, off);
        const QImage fitted = fluo_generator_cadrelle::fit_picture(indexed, QSize(30, 30));
        ASSERT_EQ(fitted.size(), QSize(12, 30));
        const double sx = 40.0 / 12, sy = 100.0 / 30;
        int worst = 0;
        for (int j = 0; j < 30; ++j)
            for (int i = 0; i < 12; ++i) {
                double sum[3] = {0, 0, 0};
                for (int y = 0; y < 100; ++y)
                    for (int x = 0; x < 40; ++x) {
                        const double wx = std::max(0.0, std::min(x + 1.0, (i + 1) * sx) - std::max(double(x), i * sx));
                        const double wy = std::max(0.0, std::min(y + 1.0, (j + 1) * sy) - std::max(double(y), j * sy));
                        const QRgb c = indexed.pixel(x, y);
                        sum[0] += wx * wy * qRed(c);
                        sum[1] += wx * wy * qGreen(c);
                        sum[2] += wx * wy * qBlue(c);
                    }
                const QRgb got = fitted.pixel(i, j);
                for (int k = 0; k < 3; ++k) {
                    const int expected = static_cast<int>(std::lround(sum[k] / (sx * sy)));
                    const int channel = k == 0 ? qRed(got) : k == 1 ? qGreen(got) : qBlue(got);
                    worst = std::max(worst, std::abs(channel - expected));
                }
            }
        EXPECT_LE(worst, 1);  // a mean that falls on a half may round either way
    }

    const QImage indexed = picture(false, false);
    // Pictures in full colour, or that would grow, are scaled by the toolkit.
    const QImage colour = indexed.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(fluo_generator_cadrelle::fit_picture(colour, QSize(30, 30)),
              colour.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    EXPECT_EQ(fluo_generator_cadrelle::fit_picture(indexed, QSize(200, 200)).size(), QSize(80, 200));
    EXPECT_TRUE(fluo_generator_cadrelle::fit_picture(QImage(), QSize(30, 30)).isNull());
}

TEST(FluoPicture, DependsOnMDiameterAndZoOnly)
{
    auto picture = [](const QVariantMap& record, const EyeInputs& in) {
        CadrelleFluoGenerator g;
        QVariantMap zo{{"Zo", record.value("Zo").toString().remove("mm")}};
        const auto [params, cornea] = g.generate_from_pmst(
            vyr_night_geometry::record_number(record, "P"), vyr_night_geometry::record_number(record, "M"),
            vyr_night_geometry::record_number(record, "S"),
            record.contains("T") ? std::optional<double>(vyr_night_geometry::record_number(record, "T"))
                                 : std::nullopt,
            vyr_night_geometry::record_number(record, "Diameter"), vyr_night_geometry::record_number(zo, "Zo"),
            *in.k_flat, *in.exc_flat);
        g.calculate_clearance_profile(params, cornea, 40);
        return g.render_fluo_image(40).convertToFormat(QImage::Format_RGB32);
    };
    const QImage base = picture(lens("2.00", "10.60", "5mm"), eye_inputs());
    const struct {
        const char* change;
        QVariantMap record;
        EyeInputs inputs;
        bool differs;
    } cases[] = {
        {"S", lens("2.00", "10.60", "5mm", "41.00"), eye_inputs(), false},
        {"T", lens("2.00", "10.60", "5mm", "43.00", "1.25"), eye_inputs(), false},
        {"P", lens("2.00", "10.60", "5mm", "43.00", QString(), "40.00"), eye_inputs(), false},
        {"K flat", lens("2.00", "10.60", "5mm"), eye_inputs(41.0), false},
        {"eccentricity", lens("2.00", "10.60", "5mm"), eye_inputs(43.0, 0.2), false},
        {"M sign", lens("-2.00", "10.60", "5mm"), eye_inputs(), false},
        {"|M|", lens("3.00", "10.60", "5mm"), eye_inputs(), true},
        {"diameter", lens("2.00", "10.80", "5mm"), eye_inputs(), true},
        {"Zo", lens("2.00", "10.60", "6mm"), eye_inputs(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(picture(c.record, c.inputs) != base, c.differs) << c.change;
}

TEST(FluoPicture, BothEyesWrittenAsFixedNames)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("outputs/fluorescein");
    const FluoPaths paths = generate_fluo_from_calculation_results(lens("2.00", "10.60", "5mm"), QVariantMap(),
                                                                   eye_inputs(), eye_inputs(), out);
    ASSERT_TRUE(paths.first && paths.second);
    EXPECT_EQ(*paths.first, QDir(out).filePath("fluo_fluo_od.png"));
    EXPECT_EQ(*paths.second, QDir(out).filePath("fluo_fluo_os.png"));
    const QImage od(*paths.first), os(*paths.second);
    EXPECT_EQ(od.size(), QSize(4840, 4840));
    EXPECT_NE(od.convertToFormat(QImage::Format_RGB32), os.convertToFormat(QImage::Format_RGB32));
    // An empty record is the lens M -3.0, S 8.0, diameter 11.0, Zo 6.
    CadrelleFluoGenerator defaults;
    const auto [params, cornea] = defaults.generate_from_pmst(0, -3.0, 8.0, std::nullopt, 11.0, 6.0, 43.0, 0.5);
    defaults.calculate_clearance_profile(params, cornea, 40);
    EXPECT_EQ(os.convertToFormat(QImage::Format_RGB32),
              defaults.render_fluo_image(400).convertToFormat(QImage::Format_RGB32));
    // Only the left eye: the right file is left as it was.
    const QByteArray od_before = [&] {
        QFile f(*paths.first);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const FluoPaths left = generate_fluo_from_calculation_results(std::nullopt, lens("3.00", "10.60", "6mm"),
                                                                  std::nullopt, eye_inputs(), out);
    EXPECT_FALSE(left.first);
    ASSERT_TRUE(left.second);
    QFile od_file(*paths.first);
    ASSERT_TRUE(od_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(od_file.readAll(), od_before);
    // No temporary files are left beside the pictures.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2);
}

// Files queued after the pictures are drawn are the files written at once,
// later: successive calls end with the last call's files, and a file that
// cannot be written is logged and keeps the left one from being written,
// as a failure at once throws and does.
TEST(FluoPicture, QueuedFilesAreWrittenInOrder)
{
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QTemporaryDir dir;
    const QVariantMap od = lens("2.00", "10.60", "5mm"), os = lens("3.00", "10.60", "6mm");
    const QString now = dir.filePath("now"), queued = dir.filePath("queued");
    ASSERT_TRUE(generate_fluo_from_calculation_results(od, os, eye_inputs(), eye_inputs(), now).second);
    std::vector<QImage> given;
    const FluoPaths paths = generate_fluo_from_calculation_results(
        lens("4.00", "11.60", "6mm"), lens("1.00", "10.00", "5mm"), eye_inputs(), eye_inputs(), queued,
        [&](bool, const QImage& picture) { given.push_back(picture.copy()); }, PictureFiles::Queued);
    EXPECT_EQ(paths, FluoPaths(QDir(queued).filePath("fluo_fluo_od.png"), QDir(queued).filePath("fluo_fluo_os.png")));
    EXPECT_EQ(given.size(), 2u);
    generate_fluo_from_calculation_results(od, os, eye_inputs(), eye_inputs(), queued, {}, PictureFiles::Queued);
    wait_for_queued_pictures();
    for (const char* name : {"fluo_fluo_od.png", "fluo_fluo_os.png"}) {
        const QByteArray written = bytes(QDir(now).filePath(name));
        ASSERT_FALSE(written.isEmpty());
        EXPECT_EQ(bytes(QDir(queued).filePath(name)), written) << name;
    }
    EXPECT_EQ(QDir(queued).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // A folder where the right eye's file goes.
    const QString blocked = dir.filePath("blocked");
    ASSERT_TRUE(QDir().mkpath(QDir(blocked).filePath("fluo_fluo_od.png")));
    EXPECT_THROW(generate_fluo_from_calculation_results(od, os, eye_inputs(), eye_inputs(), blocked),
                 std::runtime_error);
    EXPECT_FALSE(QFile::exists(QDir(blocked).filePath("fluo_fluo_os.png")));
    EXPECT_TRUE(generate_fluo_from_calculation_results(od, os, eye_inputs(), eye_inputs(), blocked, {},
                                                       PictureFiles::Queued)
                    .second);
    wait_for_queued_pictures();
    EXPECT_FALSE(QFile::exists(QDir(blocked).filePath("fluo_fluo_os.png")));
    EXPECT_TRUE(test_support::log_text().contains(QString::fromUtf8(" Erreur génération fluo: Impossible d'écrire ") +
                                                  QDir(blocked).filePath("fluo_fluo_od.png")));
    EXPECT_EQ(QDir(blocked).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

// A process that ends right after queuing its pictures still leaves both
// files behind, whole.
TEST(FluoPictureDeathTest, QueuedFilesAreWrittenBeforeTheProcessEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test again from its start (in a working
    // folder of its own): it is told the parent's folder.
    const QByteArray given = qgetenv("VYRN_TEST_ENDING_DIR");
    const QString out = given.isEmpty() ? test_support::fresh_dir("ending") : QString::fromLocal8Bit(given);
    qputenv("VYRN_TEST_ENDING_DIR", out.toLocal8Bit());
    EXPECT_EXIT(
        {
            generate_fluo_from_calculation_results(lens("2.00", "10.60", "5mm"), lens("3.00", "10.60", "6mm"),
                                                   eye_inputs(), eye_inputs(), out, {}, PictureFiles::Queued);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    for (const char* name : {"fluo_fluo_od.png", "fluo_fluo_os.png"})
        EXPECT_EQ(QImage(QDir(out).filePath(name)).size(), QSize(4840, 4840)) << name;
}

TEST(FluoPicture, FailuresWriteNothing)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("fluo");
    EXPECT_EQ(generate_fluo_from_calculation_results(std::nullopt, std::nullopt, eye_inputs(), eye_inputs(), out),
              FluoPaths());
    EXPECT_FALSE(QDir(out).exists());

    const struct {
        const char* what;
        QVariantMap record;
    } bad[] = {
        {"empty Zo", lens("2.00", "10.60", "")},
        {"P", lens("2.00", "10.60", "5mm", "43.00", QString(), "x")},
        {"M", lens("two", "10.60", "5mm")},
        {"S", lens("2.00", "10.60", "5mm", "4 3")},
        {"diameter", lens("2.00", "10,60", "5mm")},
    };
    for (const auto& c : bad) {
        // A right eye that fails leaves the left picture unmade too.
        EXPECT_ANY_THROW(
            generate_fluo_from_calculation_results(c.record, lens("2.00", "10.60", "5mm"), eye_inputs(), eye_inputs(), out))
            << c.what;
        EXPECT_FALSE(QFile::exists(QDir(out).filePath("fluo_fluo_os.png"))) << c.what;
    }
    // Inputs the formula cannot read (no window, K flat 0) fail as well.
    EXPECT_ANY_THROW(generate_fluo_from_calculation_results(lens("2.00", "10.60", "5mm"), std::nullopt, std::nullopt,
                                                            std::nullopt, out));
    EXPECT_ANY_THROW(generate_fluo_from_calculation_results(lens("2.00", "10.60", "5mm"), std::nullopt,
                                                            eye_inputs(0.0), std::nullopt, out));
}

TEST(FluoPicture, ProfileRequiredAndExport)
{
    CadrelleFluoGenerator g;
    try {
        g.generate_fluo_image("x.png");
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Aucune donnée de clearance. Calculez d'abord le profil.");
    }
    EXPECT_THROW(g.generate_fluo_figure(), std::invalid_argument);
    try {
        g.export_data("x.json");
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Aucune donnée à exporter");
    }

    g = profile_for(2.0, 10.6, 5.0);
    QTemporaryDir dir;
    const QString path = g.export_data(dir.filePath("sub/clearance.json"));
    const auto json = json_file::read_json(path);
    ASSERT_TRUE(json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"metadata", "statistics", "data"}));
    EXPECT_EQ((*json)["metadata"]["num_points"], 235);
    EXPECT_EQ((*json)["metadata"]["unit_clearance"], "µm");
    EXPECT_DOUBLE_EQ((*json)["statistics"]["clearance_max"].get<double>(), 96.0);
    EXPECT_DOUBLE_EQ((*json)["statistics"]["distance_max"].get<double>(), 5.3);
    EXPECT_EQ(g.generate_fluo_figure().size(), QSize(800, 800));
}

// A palette picture drawn into the rows of its PNG data packs without a
// copy and reads back as drawn; the rows serve the next picture of that
// size, and a picture drawn elsewhere is not theirs to pack.
TEST(PngWriter, PaletteRowsPackThePictureDrawnInThem)
{
    png_writer::PaletteRows rows;
    EXPECT_TRUE(rows.picture(QSize()).isNull());
    const uchar* first = nullptr;
    for (int round = 0; round < 2; ++round) {
        QImage picture = rows.picture(QSize(301, 257));
        ASSERT_EQ(picture.format(), QImage::Format_Indexed8);
        if (round == 0) first = picture.constBits();
        EXPECT_EQ(picture.constBits(), first);  // the same memory again
        picture.setColorTable({qRgb(0, 0, 0), qRgb(0, 170, 0), qRgb(238, 255, 238)});
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.scanLine(y)[x] = static_cast<uchar>((x * (y + round) / 7) % 3);
        picture.setDotsPerMeterX(15748);
        picture.setDotsPerMeterY(15748);
        const QByteArray png = rows.encode(picture);
        const QImage back = QImage::fromData(png, "png");
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), picture.convertToFormat(QImage::Format_RGB32));
        EXPECT_EQ(back.dotsPerMeterX(), 15748);
        EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    }
    QImage elsewhere(301, 257, QImage::Format_Indexed8);
    elsewhere.setColorTable({qRgb(0, 0, 0)});
    elsewhere.fill(0);
    EXPECT_TRUE(rows.encode(elsewhere).isEmpty());
}

TEST(PngWriter, ReadsBackExactly)
{
    // Palette and true-colour pictures, with more rows than one slice holds.
    QImage indexed(37, 1100, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(10, 200, 30), qRgb(255, 255, 255)});
    QImage rgb(1300, 700, QImage::Format_RGB32);
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x) indexed.setPixel(x, y, static_cast<uint>((x * y) % 3));
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) rgb.setPixel(x, y, qRgb(x % 256, y % 256, (x ^ y) % 256));
    rgb.setDotsPerMeterX(15748);
    rgb.setDotsPerMeterY(15748);
    for (const QImage& image : {indexed, rgb}) {
        const QImage back = QImage::fromData(png_writer::encode_rgb(image), "png");
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
    }
    EXPECT_EQ(QImage::fromData(png_writer::encode_rgb(rgb), "png").dotsPerMeterX(), 15748);
    EXPECT_TRUE(png_writer::encode_rgb(QImage()).isEmpty());
}
