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
    if (!eye.has_result()) return database::lens_type_for_t(QString());
    if (!eye.lens_type.isEmpty()) return eye.lens_type;
    return database::lens_type_for_t(eye.result->T);
}

record_store::EntryEye entry_eye(const EyeFitting& eye, const EyeTopography& topography)
{
    record_store::EntryEye stored;
    const calculation_engine::LensResult lens = eye.has_result() ? *eye.result : calculation_engine::LensResult();
    stored.lens = {stored_lens_type(eye), lens.S, lens.P, lens.M, lens.T, lens.Diameter, lens.Zo};
    const calculation_engine::LensInputEcho echo = lens.inputs.value_or(calculation_engine::LensInputEcho());
    stored.inputs = {echo.sphere_input, echo.cylinder_input, echo.axis_input, echo.diam_corneen, echo.kflat,
                     echo.ksteep,       echo.axis_flat,      echo.exc_flat,   echo.exc_steep};
    if (!topography.pivot_path.isEmpty()) stored.pivot_path = topography.pivot_path;
    if (!topography.topograph_type.isEmpty()) stored.topograph_type = topography.topograph_type;
    return stored;
}

}  // namespace fitting
