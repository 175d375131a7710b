#pragma once
// Pivot-model importer of a Medmont ".mxf" export: one cartesian pivot of
// the tangential curvature grid, with the corneal heights where present.

#include "models/pivot.h"
#include "models/topograph_info.h"

#include <QString>
#include <optional>

namespace medmont_mxf {

class MedmontMXF {
public:
    // folder_path: a ".mxf" file, or a folder holding one. Throws
    // reader_io::FileNotFoundError when there is none, reader_io::ValueError
    // without a tangential curvature grid, and the parse errors.
    explicit MedmontMXF(const QString& folder_path, const std::optional<QString>& eye = std::nullopt);

    static inline const std::optional<models::TopographInfo> expected = std::nullopt;

    models::Pivot load_folder(const QString& folder_path) const;

    QString folder_input;
    std::optional<QString> eye;
    models::Pivot pivot;
};

}  // namespace medmont_mxf
