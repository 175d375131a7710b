#pragma once
// PNG encoding for very large pictures: 8-bit RGB or palette rows deflated
// in one pass by libdeflate at its fastest level (several times the speed
// of the general image writer on a 4840-pixel square fluorescein picture).

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <vector>

namespace png_writer {

// PNG bytes of the picture (alpha dropped), with its resolution when it has
// one; empty for a null picture. An indexed picture keeps its palette; an
// opaque one of at most 256 colours (a thumbnail's bands and contour blends)
// is packed as a palette of them, in order of first appearance, and reads
// back as the same pixels; any other as 8-bit RGB rows with the "Sub"
// filter. Safe to call from several threads at once.
QByteArray encode_rgb(const QImage& image);

// The rows of an 8-bit palette picture laid out as its PNG data holds them,
// each after its filter byte ("None"), so that the picture drawn there is
// packed without a copy. The memory is kept for the next picture of the
// same size: a picture of tens of megabytes is not mapped and faulted in
// afresh each time.
class PaletteRows {
public:
    // A picture of that size whose pixels are these rows (stride width + 1,
    // colour table empty), or a null picture for an empty size. Valid until
    // the next call; the rows of an earlier picture are reused.
    QImage picture(QSize size);
    // PNG bytes of a picture given by picture() (its colour table and
    // resolution as set since); empty for any other picture.
    QByteArray encode(const QImage& picture) const;

private:
    std::vector<uchar> rows_;
    QSize size_;
};

}  // namespace png_writer
