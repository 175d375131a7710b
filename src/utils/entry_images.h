#pragma once
// Files behind the `images` rows of history entries: copies made under a
// random name in the data folder's "images" folder, and the rule for which
// stored paths may be removed.

#include <QString>

namespace entry_images {

// The data folder's "images" folder (not made here).
QString images_folder();

// Copies `source` into the images folder (made when missing) as
// "<uuid4><.extension as chosen>", keeping its times. The copy is written
// under a temporary name and renamed in, so no half-written file remains.
// Returns the copy's full path; throws std::runtime_error on failure.
QString copy_into_images_folder(const QString& source);

// True only for a regular file (not a link) inside the data folder: stored
// paths may come from another machine over the LAN and must never lead the
// program to remove anything else.
bool removable_data_file(const QString& path);

// A stored image type as the interface shows it: the eye code as it is, the
// kind of picture ("fluo", "differential_statistics"...) in the interface
// language. An unknown kind is shown as stored.
QString type_label(const QString& image_type);

}  // namespace entry_images
