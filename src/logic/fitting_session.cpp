/*
 * Clears a fitting's lenses and turns one eye into its history entry: the lens values as a map,
 * then the stored type and the topography's texts, handed to the database helper.
 */
#include "logic/fitting_session.h"

#include "utils/database.h"

namespace fitting {

void FittingSession::clear_results()
{
    for (EyeFitting* eye : {&od, &os}) {
        eye->inputs.reset();
        eye->result.reset();
        eye->internal_astigmatism.reset();
        eye->lens_type.clear();
    }
}

QString stored_lens_type(const EyeFitting& eye)
{
    // Tested first, so a type chosen by hand does not count without a lens, and so that `result`
    // is known to be set where T is read below.
    if (!eye.has_result()) return database::lens_type_for_t(QString());
    if (!eye.lens_type.isEmpty()) return eye.lens_type;
    return database::lens_type_for_t(eye.result->T);
}

record_store::EntryEye entry_eye(const EyeFitting& eye, const EyeTopography& topography)
{
    // The lens's own keys name the stored values, as in a saved result map.
    QVariantMap result = eye.has_result() ? eye.result->to_map() : QVariantMap();
    result.insert(QStringLiteral("type"), stored_lens_type(eye));
    if (!topography.pivot_path.isEmpty()) result.insert(QStringLiteral("pivot_path"), topography.pivot_path);
    if (!topography.topograph_type.isEmpty()) result.insert(QStringLiteral("topograph_type"), topography.topograph_type);
    return database::entry_eye(result);
}

}  // namespace fitting
