#include "topographes/improved_topography_generator.h"
#include "utils/png_writer.h"
#include "utils/temporary_files.h"

#include "test_support.h"
#include "thumbnail_recipes.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The colour type in the PNG header: 2 for RGB rows, 3 for a palette.
int colour_type(const QByteArray& png) { return png.size() > 25 ? static_cast<uchar>(png[25]) : -1; }

// The picture's colours (alpha ignored), in the order they first appear.
QVector<QRgb> colours_in_order(const QImage& image)
{
    QVector<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xff000000u;
            if (!seen.contains(c)) seen.append(c);
        }
    return seen;
}

// Both pictures show the same red, green and blue at every pixel.
bool same_rgb(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffffu) != (b.pixel(x, y) & 0xffffffu)) return false;
    return true;
}

QImage filled(int width, int height, QImage::Format format, const std::function<QRgb(int, int)>& colour)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, colour(x, y));
    return image;
}

// A topography thumbnail as the import draws it (bands, white corners,
// antialiased contour lines).
QImage thumbnail()
{
    const thumbnail_recipes::Points p = thumbnail_recipes::polar_tms_layout();
    improved_topography_generator::ImprovedTopographyGenerator generator;
    const auto picture = generator.render(p.x, p.y, p.z);
    return picture ? *picture : QImage();
}

}  // namespace

// Opaque pictures of at most 256 colours are packed as a palette of their
// colours in order of first appearance, and read back as the same pixels.
TEST(PngWriter, FewColoursPackAsAPaletteOfTheSamePixels)
{
    struct Case {
        const char* name;
        QImage image;
    };
    const auto distinct = [](int x, int y) { return qRgb(x * 16 + y, 255 - x, y * 7); };
    QImage unset_top(40, 9, QImage::Format_RGB32);  // the byte RGB32 ignores left at 0 in half the pixels
    for (int y = 0; y < unset_top.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(unset_top.scanLine(y));
        for (int x = 0; x < unset_top.width(); ++x) line[x] = (x % 2 ? 0xff000000u : 0u) | (x / 4 == 3 ? 0x102030u : 0xa0b0c0u);
    }
    QImage dotted(200, 200, QImage::Format_RGB32);
    dotted.fill(Qt::white);
    dotted.setPixel(199, 199, qRgb(0, 0, 0));
    dotted.setDotsPerMeterX(3937);
    dotted.setDotsPerMeterY(3937);
    const std::vector<Case> cases = {
        {"one pixel", filled(1, 1, QImage::Format_RGB32, [](int, int) { return qRgb(12, 34, 56); })},
        {"one colour", filled(64, 16, QImage::Format_RGB32, [](int, int) { return qRgb(0, 0, 0); })},
        {"a second colour in the last pixel", dotted},
        {"exactly 256 colours", filled(16, 16, QImage::Format_RGB32, distinct)},
        {"256 colours, opaque ARGB32", filled(16, 16, QImage::Format_ARGB32, distinct)},
        {"256 colours, in runs over many rows", filled(300, 257, QImage::Format_RGB32,
                                                       [&](int x, int y) { return distinct((x / 19) % 16, y % 16); })},
        {"RGB32 with the top byte unset", unset_top},
        {"a topography thumbnail", thumbnail()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.image.isNull());
        const QByteArray png = png_writer::encode_rgb(c.image);
        EXPECT_EQ(colour_type(png), 3);
        const QImage back = QImage::fromData(png, "png");
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.format(), QImage::Format_Indexed8);
        EXPECT_TRUE(same_rgb(back, c.image));
        EXPECT_FALSE(back.hasAlphaChannel());
        EXPECT_EQ(back.colorTable(), colours_in_order(c.image));
        EXPECT_EQ(back.dotsPerMeterX(), c.image.dotsPerMeterX());
        EXPECT_EQ(png_writer::encode_rgb(c.image), png);  // the same bytes every time
    }
}

// A 257th colour anywhere, or a pixel that is not opaque, keeps the RGB rows.
TEST(PngWriter, ManyColoursOrTranslucencyStayTrueColour)
{
    struct Case {
        const char* name;
        QImage image;
    };
    QImage late(64, 64, QImage::Format_RGB32);  // 256 colours, and a new one in the very last pixel
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) late.setPixel(x, y, qRgb((y % 16) * 16 + x % 16, 9, 9));
    late.setPixel(63, 63, qRgb(1, 2, 3));
    QImage translucent = filled(30, 20, QImage::Format_ARGB32, [](int x, int) { return qRgb(x % 3 * 100, 50, 50); });
    translucent.setPixel(29, 19, qRgba(10, 20, 30, 128));
    QImage clear_start = filled(30, 20, QImage::Format_ARGB32, [](int x, int) { return qRgb(x % 3 * 100, 50, 50); });
    for (int x = 0; x < 5; ++x) clear_start.setPixel(x, 0, 0u);  // transparent black, all bits 0
    const std::vector<Case> cases = {
        {"257 colours", filled(257, 1, QImage::Format_RGB32, [](int x, int) { return qRgb(x % 256, x / 256, 0); })},
        {"the 257th in the last pixel", late},
        {"a gradient", filled(300, 200, QImage::Format_RGB32, [](int x, int y) { return qRgb(x % 256, y, x ^ y); })},
        {"one translucent pixel", translucent},
        {"transparent pixels first", clear_start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray png = png_writer::encode_rgb(c.image);
        EXPECT_EQ(colour_type(png), 2);
        const QImage back = QImage::fromData(png, "png");
        ASSERT_FALSE(back.isNull());
        EXPECT_TRUE(same_rgb(back, c.image));  // alpha dropped, colours kept
    }
}

// Pictures packed on several threads at once come out as on one.
TEST(PngWriter, PacksOnSeveralThreadsAtOnce)
{
    std::vector<QImage> pictures;
    std::vector<QByteArray> expected;
    for (int k = 0; k < 4; ++k) {
        pictures.push_back(filled(120, 90, QImage::Format_RGB32,
                                  [k](int x, int y) { return k % 2 ? qRgb(x, y, k) : qRgb(x / 30 * 60, y / 30 * 60, k); }));
        expected.push_back(png_writer::encode_rgb(pictures.back()));
    }
    std::vector<std::vector<QByteArray>> packed(pictures.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < pictures.size(); ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round) packed[k].push_back(png_writer::encode_rgb(pictures[k]));
        });
    for (std::thread& t : threads) t.join();
    for (size_t k = 0; k < pictures.size(); ++k)
        for (const QByteArray& png : packed[k]) EXPECT_EQ(png, expected[k]) << k;
}

// Where a thumbnail file is shown (the topography boxes, history and wearer
// pages scale a pixmap of it; reports and views paint it), a palette file
// gives what the RGB file of the same picture gives.
TEST(PngWriter, PaletteThumbnailShowsAsItsTrueColourFile)
{
    const QImage picture = thumbnail();
    ASSERT_FALSE(picture.isNull());
    QTemporaryDir dir;
    const QString rgb_path = dir.filePath("rgb.png");
    ASSERT_TRUE(picture.save(rgb_path, "PNG"));
    const auto palette_path = temporary_files::save_png(picture);
    ASSERT_TRUE(palette_path);
    const QImage rgb(rgb_path), palette(*palette_path);
    QFile::remove(*palette_path);
    ASSERT_EQ(palette.format(), QImage::Format_Indexed8);
    ASSERT_NE(rgb.format(), QImage::Format_Indexed8);

    EXPECT_EQ(QPixmap::fromImage(palette).toImage(), QPixmap::fromImage(rgb).toImage());
    for (const QSize box : {QSize(150, 150), QSize(80, 80), QSize(333, 250)}) {
        SCOPED_TRACE(std::to_string(box.width()));
        EXPECT_EQ(QPixmap::fromImage(palette).scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage(),
                  QPixmap::fromImage(rgb).scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage());
        EXPECT_EQ(palette.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32),
                  rgb.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32));
    }
    auto painted = [](const QImage& image) {
        QImage page(410, 300, QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::lightGray);
        QPainter painter(&page);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(10.5, 20.25, 170, 170), image);
        painter.drawImage(QPointF(200, 60), image);
        return page;
    };
    EXPECT_EQ(painted(palette), painted(rgb));
    EXPECT_EQ(palette.pixel(100, 100), rgb.pixel(100, 100));
    EXPECT_EQ(palette.convertToFormat(QImage::Format_RGB32), rgb.convertToFormat(QImage::Format_RGB32));
}
