#pragma once
// Lens formula of the night lens: one eye's inputs -> S, M, Diameter, T, P
// and Zo. Free of widgets: the main window copies its input fields into an
// EyeInputs value, and everything below works on plain values.

#include "utils/json_fwd.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <stdexcept>

namespace calculation_engine {

// ---- Errors --------------------------------------------------------------

class CalculationError : public std::runtime_error {
public:
    explicit CalculationError(const QString& message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

// Missing inputs, missing or non-positive K flat.
class ParameterValidationError : public CalculationError {
public:
    using CalculationError::CalculationError;
};

// A required input field does not exist on the window.
class WidgetNotFoundError : public CalculationError {
public:
    using CalculationError::CalculationError;
};

// ---- Inputs --------------------------------------------------------------

inline const QString kRightEyeTitle = QStringLiteral("Right Eye (OD)");
inline const QString kLeftEyeTitle = QStringLiteral("Left Eye (OS)");

// "Right Eye (OD)" for "OD", "Left Eye (OS)" for any other code.
QString eye_title(const QString& eye);

// Suffixes of the eye input fields on the window ("Right Eye (OD)_KFlat").
namespace field {
inline const QString sphere = QStringLiteral("sphere");
inline const QString cylinder = QStringLiteral("cylinder");
inline const QString axis = QStringLiteral("axis");
inline const QString corneal_diameter = QStringLiteral("Corneal ø 30°");
inline const QString zo_combo = QStringLiteral("Zo_combo");
inline const QString k_flat = QStringLiteral("KFlat");
inline const QString k_steep = QStringLiteral("K steep");
inline const QString axis_flat = QStringLiteral("Axis flat");
inline const QString exc_flat = QStringLiteral("Exc Flat");
inline const QString exc_steep = QStringLiteral("Exc steep");
}  // namespace field

// One eye's input fields as the window holds them: the spin boxes' values,
// the free texts as typed and the Zo choice's current text. An empty
// optional means the field does not exist. The defaults are a new group.
struct EyeInputs {
    std::optional<double> sphere = 0.0;
    std::optional<double> cylinder = 0.0;
    std::optional<int> axis = 0;
    std::optional<QString> corneal_diameter = QString();
    std::optional<QString> zo_choice = QStringLiteral("Zo 5mm");
    std::optional<double> k_flat = 30.0;
    std::optional<double> k_steep = 30.0;
    std::optional<QString> axis_flat = QString();
    std::optional<double> exc_flat = 0.0;
    std::optional<double> exc_steep = 0.0;
};

// One eye's inputs as numbers, read for the formula.
struct EyeParameters {
    double k_flat = 0.0;  // always > 0 when returned by extract_parameters
    double k_steep = 0.0;
    std::optional<double> k_mean;  // only when both K are > 0
    double exc_flat = 0.0;
    double exc_steep = 0.0;
    double axis_flat = 0.0;
    double corneal_diameter = 0.0;
    double astigmatisme_corneen = 0.0;  // |k_steep - k_flat| when both K > 0
    double sphere = 0.0;
    double cylinder = 0.0;
    double axis = 0.0;

    // Keys "k_flat" ... "axis"; "k_mean" is a null QVariant when absent.
    QVariantMap to_map() const;
};

// ---- Result --------------------------------------------------------------

// Input echoes stored with a result: numbers in shortest round-trip form,
// the two free texts trimmed but otherwise as typed.
struct LensInputEcho {
    QString sphere_input;
    QString cylinder_input;
    QString axis_input;
    QString kflat;
    QString ksteep;
    QString axis_flat;
    QString exc_flat;
    QString exc_steep;
    QString diam_corneen;

    bool operator==(const LensInputEcho& other) const;
    bool operator!=(const LensInputEcho& other) const { return !(*this == other); }
};

// One eye's lens. Empty texts are absent keys; the formula always fills S,
// M, Diameter, P and Zo, and T only for a toric lens.
struct LensResult {
    QString S;
    QString M;
    QString Diameter;
    QString T;
    QString P;
    QString Zo;
    QStringList warnings;                 // "_warnings", in the order S, M, T, P
    std::optional<LensInputEcho> inputs;  // added by the calculate flow

    bool empty() const;
    // Keys "S", "M", "Diameter", "T", "P", "Zo", "_warnings" (a QStringList)
    // and the echo keys, each only when present.
    QVariantMap to_map() const;
    // The same keys in record order (S, M, Diameter, T, P, Zo, _warnings,
    // sphere_input ... diam_corneen).
    json_file::Json to_json() const;
    // Back from such a map: each value as text; echoes when any echo key is
    // there. Other keys are ignored.
    static LensResult from_map(const QVariantMap& map);

    bool operator==(const LensResult& other) const;
    bool operator!=(const LensResult& other) const { return !(*this == other); }
};

// ---- Formula -------------------------------------------------------------

// Reads one eye's fields. `prefix` is the eye title; an empty `inputs`
// stands for a missing window. Throws ParameterValidationError (no inputs,
// no K flat field, K flat <= 0) or CalculationError.
EyeParameters extract_parameters(const QString& prefix, const std::optional<EyeInputs>& inputs);

// S, M, Diameter, T, P, Zo ("6mm") and the range notes. An empty record
// throws ParameterValidationError, as does K flat <= 0; any other failure
// throws CalculationError.
LensResult calculate_lens_parameters(const std::optional<EyeParameters>& eye_data);

// Echoes of the inputs for a stored result. Throws CalculationError naming
// the field when one is missing.
LensInputEcho echo_inputs(const QString& prefix, const EyeInputs& inputs);

// Eccentricities read from a topography are held within this range before
// they reach an eye's fields: the formula is fitted for corneas inside it.
inline constexpr double kImportedEccentricityMin = 0.4;
inline constexpr double kImportedEccentricityMax = 0.6;
double limit_imported_eccentricity(double eccentricity);

// Zo of a stored result from the eye's Zo choice text: "5mm" when it holds
// a "5", else "6mm".
QString zo_from_selection(const QString& selection_text);

// What get_zo_value looks at on the window.
struct ZoSources {
    QVariant last_result;               // the attribute named by last_result_key
    std::optional<QString> combo_text;  // current text of combo_key; empty = no such field
};

// The optical zone: a stored "ZO" under the eye in last_result, else from
// the choice's text, else "5mm". Nothing only without a window.
std::optional<QString> get_zo_value(const QString& prefix, const std::optional<ZoSources>& window);

// Plain difference of magnitudes (cylinder - corneal astigmatism).
struct AstigmatismeInterne {
    double astigmatisme_corneen = 0.0;
    double astigmatisme_total = 0.0;
    double astigmatisme_interne = 0.0;
    QVariantMap to_map() const;
};

// eye_data's "astigmatisme_corneen" and refraction_data's "cylinder" (0 when
// absent or not a number). Empty maps throw ParameterValidationError.
AstigmatismeInterne calculate_astigmatisme_interne(const QVariantMap& eye_data, const QVariantMap& refraction_data);

// (valid, message); the first failing test wins.
std::pair<bool, QString> validate_keratometry_values(double k_flat, double k_steep);
std::pair<bool, QString> validate_eccentricity_values(double exc_flat, double exc_steep);

// Sets the module logger's level ("DEBUG", "INFO", "WARNING", "ERROR",
// "CRITICAL", any letter case) and gives it a formatted console output once.
// Throws std::invalid_argument for another name.
void setup_calculation_logging(const QString& level = QStringLiteral("INFO"));

}  // namespace calculation_engine
