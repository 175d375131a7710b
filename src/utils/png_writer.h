#pragma once
// PNG encoding for very large pictures: 8-bit RGB or palette rows with the "Sub"
// filter, deflated at the fastest level in row slices on several threads
// and joined into one zlib stream. A 4840-pixel square fluorescein picture
// packs in a small fraction of the time the general image writer needs.

#include <QByteArray>
#include <QImage>

namespace png_writer {

// PNG bytes of the picture (alpha dropped; an indexed picture keeps its
// palette), with its resolution when it has one; empty for a null picture.
QByteArray encode_rgb(const QImage& image);

}  // namespace png_writer
