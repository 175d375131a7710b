#include "utils/png_writer.h"

#include <libdeflate.h>

#include <array>
#include <memory>

namespace png_writer {
namespace {

void put_u32(QByteArray& out, quint32 v)
{
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

void put_chunk(QByteArray& out, const char type[4], const char* data, size_t size)
{
    put_u32(out, static_cast<quint32>(size));
    const int start = out.size();
    out.append(type, 4);
    out.append(data, static_cast<int>(size));
    put_u32(out, libdeflate_crc32(0, out.constData() + start, static_cast<size_t>(out.size() - start)));
}

void put_chunk(QByteArray& out, const char type[4], const QByteArray& data)
{
    put_chunk(out, type, data.constData(), static_cast<size_t>(data.size()));
}

// Filters row y into out (its filter byte first): "Sub", each byte minus the
// same channel of the pixel to its left.
void filter_row(const QImage& image, int y, bool indexed, unsigned char* out)
{
    const int width = image.width();
    out[0] = 1;
    if (indexed) {
        const uchar* in = image.constScanLine(y);
        out[1] = in[0];
        for (int x = 1; x < width; ++x) out[1 + x] = static_cast<unsigned char>(in[x] - in[x - 1]);
        return;
    }
    const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    unsigned char pr = 0, pg = 0, pb = 0;
    for (int x = 0; x < width; ++x) {
        const unsigned char r = static_cast<unsigned char>(qRed(in[x]));
        const unsigned char g = static_cast<unsigned char>(qGreen(in[x]));
        const unsigned char b = static_cast<unsigned char>(qBlue(in[x]));
        out[1 + 3 * x] = static_cast<unsigned char>(r - pr);
        out[2 + 3 * x] = static_cast<unsigned char>(g - pg);
        out[3 + 3 * x] = static_cast<unsigned char>(b - pb);
        pr = r;
        pg = g;
        pb = b;
    }
}

// Every row of the picture after its filter byte, as filter_row lays it out.
std::vector<uchar> filtered_rows(const QImage& image, bool indexed)
{
    const size_t row_bytes = 1 + (indexed ? 1 : 3) * static_cast<size_t>(image.width());
    std::vector<uchar> raw(row_bytes * static_cast<size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) filter_row(image, y, indexed, &raw[row_bytes * static_cast<size_t>(y)]);
    return raw;
}

// The calling thread's compressor at the fastest level, kept: allocating
// one (its hash tables) costs about as much as packing a thumbnail.
libdeflate_compressor* fastest_compressor()
{
    thread_local const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(1), &libdeflate_free_compressor);
    return compressor.get();
}

// The rows of an opaque true-colour picture as indices into its colours
// (palette, in order of first appearance, so that a picture always packs to
// the same bytes), each row after its filter byte ("None": runs of one index
// pack as well as the zeros "Sub" would make, and cost nothing to filter).
// False as soon as a 257th colour or a pixel that is not opaque shows up.
bool index_rows(const QImage& image, QVector<QRgb>& palette, std::vector<uchar>& raw)
{
    // Open addressing, at most half full; a free slot holds 0, which no
    // opaque colour is.
    constexpr int kSlotBits = 9;
    std::array<QRgb, size_t{1} << kSlotBits> colours{};
    std::array<uchar, size_t{1} << kSlotBits> indices{};
    const QRgb opaque = image.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;  // RGB32 ignores its top byte
    const int width = image.width();
    const size_t row_bytes = 1 + static_cast<size_t>(width);
    raw.resize(row_bytes * static_cast<size_t>(image.height()));
    palette.clear();
    // Pixels mostly repeat their left neighbour; the first one is looked up.
    QRgb last = ~(reinterpret_cast<const QRgb*>(image.constScanLine(0))[0] | opaque);
    uchar index = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* out = &raw[row_bytes * static_cast<size_t>(y)];
        *out++ = 0;
        for (int x = 0; x < width; ++x) {
            const QRgb c = in[x] | opaque;
            if (c != last) {
                if (qAlpha(c) != 255) return false;
                size_t slot = (c * 0x9E3779B1u) >> (32 - kSlotBits);
                while (colours[slot] != c && colours[slot] != 0) slot = (slot + 1) & (colours.size() - 1);
                if (colours[slot] == 0) {
                    if (palette.size() == 256) return false;
                    colours[slot] = c;
                    indices[slot] = static_cast<uchar>(palette.size());
                    palette.append(c);
                }
                last = c;
                index = indices[slot];
            }
            out[x] = index;
        }
    }
    return true;
}

// The whole PNG around the filtered rows (raw): signature, header, palette,
// resolution, the rows deflated as one zlib stream, end.
QByteArray assemble(const QImage& image, const QVector<QRgb>* palette, const uchar* raw, size_t raw_size)
{
    libdeflate_compressor* const compressor = fastest_compressor();
    if (!compressor) return QByteArray();
    QByteArray stream(static_cast<int>(libdeflate_zlib_compress_bound(compressor, raw_size)), Qt::Uninitialized);
    const size_t packed =
        libdeflate_zlib_compress(compressor, raw, raw_size, stream.data(), static_cast<size_t>(stream.size()));
    if (packed == 0) return QByteArray();

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    put_u32(header, static_cast<quint32>(image.width()));
    put_u32(header, static_cast<quint32>(image.height()));
    header.append(char(8)).append(char(palette ? 3 : 2)).append(char(0)).append(char(0)).append(char(0));
    put_chunk(png, "IHDR", header);
    if (palette) {
        QByteArray entries;
        for (const QRgb c : *palette) entries.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        put_chunk(png, "PLTE", entries);
    }
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        QByteArray phys;
        put_u32(phys, static_cast<quint32>(image.dotsPerMeterX()));
        put_u32(phys, static_cast<quint32>(image.dotsPerMeterY()));
        phys.append(char(1));
        put_chunk(png, "pHYs", phys);
    }
    put_chunk(png, "IDAT", stream.constData(), packed);
    put_chunk(png, "IEND", QByteArray());
    return png;
}

}  // namespace

QByteArray encode_rgb(const QImage& source)
{
    if (source.isNull()) return QByteArray();
    const bool keep = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32 ||
                      (source.format() == QImage::Format_Indexed8 && source.colorCount() <= 256);
    const QImage image = keep ? source : source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return QByteArray();  // no memory for the conversion
    if (image.format() == QImage::Format_Indexed8) {
        const QVector<QRgb> palette = image.colorTable();
        const std::vector<uchar> raw = filtered_rows(image, true);
        return assemble(image, &palette, raw.data(), raw.size());
    }
    QVector<QRgb> palette;
    std::vector<uchar> raw;
    if (index_rows(image, palette, raw)) return assemble(image, &palette, raw.data(), raw.size());
    raw = filtered_rows(image, false);
    return assemble(image, nullptr, raw.data(), raw.size());
}

QImage PaletteRows::picture(QSize size)
{
    if (size.isEmpty()) return QImage();
    const size_t bytes = (static_cast<size_t>(size.width()) + 1) * static_cast<size_t>(size.height());
    if (size != size_) {
        rows_.assign(bytes, 0);  // every filter byte "None"
        size_ = size;
    }
    return QImage(rows_.data() + 1, size.width(), size.height(), size.width() + 1, QImage::Format_Indexed8);
}

QByteArray PaletteRows::encode(const QImage& picture) const
{
    if (picture.isNull() || picture.constBits() != rows_.data() + 1 || picture.size() != size_ ||
        picture.format() != QImage::Format_Indexed8 || picture.colorCount() > 256)
        return QByteArray();
    const QVector<QRgb> palette = picture.colorTable();
    return assemble(picture, &palette, rows_.data(), rows_.size());
}

}  // namespace png_writer
