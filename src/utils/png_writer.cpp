#include "utils/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

namespace png_writer {
namespace {

void put_u32(QByteArray& out, quint32 v)
{
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

void put_chunk(QByteArray& out, const char type[4], const QByteArray& data)
{
    put_u32(out, static_cast<quint32>(data.size()));
    const int start = out.size();
    out.append(type, 4);
    out.append(data);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + start),
                            static_cast<uInt>(out.size() - start));
    put_u32(out, static_cast<quint32>(crc));
}

struct Slice {
    std::vector<unsigned char> deflated;
    uLong adler = 1;
    size_t raw_size = 0;
    bool ok = false;
};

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

// Filtered rows [first, last) as raw deflate data; the last slice ends the
// stream, the others end on a byte boundary (a sync flush) so the slices
// can be joined. Rows are filtered a few at a time into a small buffer, so
// a large picture is never copied whole.
Slice deflate_rows(const QImage& image, int first, int last, bool final)
{
    Slice s;
    const bool indexed = image.format() == QImage::Format_Indexed8;
    const size_t row_bytes = 1 + (indexed ? 1 : 3) * static_cast<size_t>(image.width());
    constexpr int kRowsPerChunk = 32;
    std::vector<unsigned char> raw(row_bytes * kRowsPerChunk);
    s.raw_size = row_bytes * static_cast<size_t>(last - first);

    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return s;
    s.deflated.resize(s.raw_size / 8 + 4096);
    z.next_out = s.deflated.data();
    z.avail_out = static_cast<uInt>(s.deflated.size());
    int rc = Z_OK;
    for (int y = first; y < last && rc != Z_STREAM_ERROR;) {
        const int rows = std::min(kRowsPerChunk, last - y);
        for (int k = 0; k < rows; ++k) filter_row(image, y + k, indexed, &raw[row_bytes * static_cast<size_t>(k)]);
        y += rows;
        const size_t bytes = row_bytes * static_cast<size_t>(rows);
        s.adler = adler32(s.adler, raw.data(), static_cast<uInt>(bytes));
        z.next_in = raw.data();
        z.avail_in = static_cast<uInt>(bytes);
        const int flush = y < last ? Z_NO_FLUSH : final ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) break;
            if (z.avail_out == 0) {  // more room for the output
                const size_t used = s.deflated.size();
                s.deflated.resize(used * 2);
                z.next_out = s.deflated.data() + used;
                z.avail_out = static_cast<uInt>(s.deflated.size() - used);
                continue;
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0) break;
        }
    }
    s.deflated.resize(s.deflated.size() - z.avail_out);
    s.ok = rc != Z_STREAM_ERROR && (!final || rc == Z_STREAM_END);
    deflateEnd(&z);
    return s;
}

}  // namespace

QByteArray encode_rgb(const QImage& source)
{
    if (source.isNull()) return QByteArray();
    const bool keep = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32 ||
                      (source.format() == QImage::Format_Indexed8 && source.colorCount() <= 256);
    const QImage image = keep ? source : source.convertToFormat(QImage::Format_RGB32);
    const bool indexed = image.format() == QImage::Format_Indexed8;
    const int height = image.height();
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    const int slices = std::clamp(height / 256, 1, threads);

    std::vector<std::future<Slice>> parts;
    for (int i = 0; i < slices; ++i) {
        const int first = height * i / slices, last = height * (i + 1) / slices;
        parts.push_back(std::async(slices == 1 ? std::launch::deferred : std::launch::async, deflate_rows,
                                   std::cref(image), first, last, i == slices - 1));
    }
    QByteArray stream;
    stream.append(char(0x78)).append(char(0x01));
    uLong adler = 1;
    for (auto& part : parts) {
        const Slice s = part.get();
        if (!s.ok) return QByteArray();
        stream.append(reinterpret_cast<const char*>(s.deflated.data()), static_cast<int>(s.deflated.size()));
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw_size));
    }
    put_u32(stream, static_cast<quint32>(adler));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    put_u32(header, static_cast<quint32>(image.width()));
    put_u32(header, static_cast<quint32>(height));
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
    put_chunk(png, "IDAT", stream);
    put_chunk(png, "IEND", QByteArray());
    return png;
}

}  // namespace png_writer
