#pragma once
// One fitting in progress: the wearer's name and, per eye, the inputs the
// last calculation read, the lens it gave and the internal astigmatism that
// goes with it. The main window owns one session and hands it to the
// calculate flow, the result actions, the order flow and the report; the
// add-lens dialog builds one for its order. Values stay typed here and are
// turned into rows, maps or JSON only where they are stored or written.

#include "core/calculation_engine.h"
#include "logic/ast_interne.h"
#include "utils/record_store.h"

#include <QString>

#include <optional>

namespace fitting {

struct EyeFitting {
    // The fields the lens was computed from; nothing without a lens.
    std::optional<calculation_engine::EyeInputs> inputs;
    // The lens of the last calculation; nothing when the eye was not computed.
    std::optional<calculation_engine::LensResult> result;
    std::optional<ast_interne::InternalAstigmatism> internal_astigmatism;
    // The lens type chosen by hand (the add-lens dialog's selector); empty:
    // the type follows T.
    QString lens_type;

    // A lens with values to show, store or order (not only a Zo).
    bool has_result() const { return result && !result->empty(); }
};

// The eye's imported topography as a history entry records it (empty: none).
struct EyeTopography {
    QString pivot_path;
    QString topograph_type;
};

class FittingSession {
public:
    QString patient_name;
    EyeFitting od;
    EyeFitting os;

    // "OD" gives the right eye, any other code the left one.
    EyeFitting& eye(const QString& code) { return code == QLatin1String("OD") ? od : os; }
    const EyeFitting& eye(const QString& code) const { return code == QLatin1String("OD") ? od : os; }

    bool has_results() const { return od.has_result() || os.has_result(); }
    // Forgets both eyes' lenses, inputs and astigmatism (the name stays).
    void clear_results();
};

// The stored type of an eye: the type chosen by hand, else "VYR Night T"
// for a T that reads as a non-zero number (a negative one too), else "VYR
// Night". An eye without a lens is "VYR Night".
QString stored_lens_type(const EyeFitting& eye);

// One eye as a history entry stores it: the lens values and input echoes as
// text (empty text when absent), the topography's pivot and type (NULL when
// none).
record_store::EntryEye entry_eye(const EyeFitting& eye, const EyeTopography& topography = {});

}  // namespace fitting
