#include "utils/png_writer.h"

#include <libdeflate.h>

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

// The whole PNG around the filtered rows (raw): signature, header, palette,
// resolution, the rows deflated as one zlib stream, end.
QByteArray assemble(const QImage& image, bool indexed, const uchar* raw, size_t raw_size)
{
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(1), &libdeflate_free_compressor);
    if (!compressor) return QByteArray();
    QByteArray stream(static_cast<int>(libdeflate_zlib_compress_bound(compressor.get(), raw_size)), Qt::Uninitialized);
    const size_t packed =
        libdeflate_zlib_compress(compressor.get(), raw, raw_size, stream.data(), static_cast<size_t>(stream.size()));
    if (packed == 0) return QByteArray();

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    put_u32(header, static_cast<quint32>(image.width()));
    put_u32(header, static_cast<quint32>(image.height()));
    header.append(char(8)).append(char(indexed ? 3 : 2)).append(char(0)).append(char(0)).append(char(0));
    put_chunk(png, "IHDR", header);
    if (indexed) {
        QByteArray palette;
        for (const QRgb c : image.colorTable())
            palette.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        put_chunk(png, "PLTE", palette);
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
    const bool indexed = image.format() == QImage::Format_Indexed8;
    const size_t row_bytes = 1 + (indexed ? 1 : 3) * static_cast<size_t>(image.width());
    std::vector<uchar> raw(row_bytes * static_cast<size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) filter_row(image, y, indexed, &raw[row_bytes * static_cast<size_t>(y)]);
    return assemble(image, indexed, raw.data(), raw.size());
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
    return assemble(picture, true, rows_.data(), rows_.size());
}

}  // namespace png_writer
