#pragma once
// Pivot-model importer of a binary ".tms" examination: one polar pivot of
// 34 rings x 256 meridians (8704 points) from the heights and dioptres.

#include "models/pivot.h"
#include "models/topograph_info.h"

#include <QString>
#include <optional>

namespace tms_binary {

class TMSBinary {
public:
    // folder_path: a ".tms" file, or a folder holding one. Throws
    // reader_io::FileNotFoundError when there is none, and the parse errors.
    explicit TMSBinary(const QString& folder_path, const std::optional<QString>& eye = std::nullopt);

    static inline const std::optional<models::TopographInfo> expected = std::nullopt;

    models::Pivot load_folder(const QString& folder_path) const;

    QString folder_input;
    std::optional<QString> eye;
    models::Pivot pivot;
};

}  // namespace tms_binary
