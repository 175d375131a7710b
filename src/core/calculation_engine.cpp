/*
 * Turns the measurements of one eye into the parameters of a lens, as formatted texts, and carries
 * such results to and from maps and JSON. extract_parameters reads the optional window fields into
 * EyeParameters, calculate_lens_parameters rounds and limits them into a LensResult, and
 * echo_inputs keeps the entries as they were typed. Implausible values are mostly just logged,
 * while unusable ones throw: a ParameterValidationError passes through unchanged, and other
 * exceptions inside the two main steps are wrapped in a CalculationError. Small helpers beside
 * them choose the Zo value, derive the internal astigmatism and check ranges. Messages go through
 * one module logger, which setup_calculation_logging can redirect to the console.
 */
#include "core/calculation_engine.h"

#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"

#include <QDateTime>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace calculation_engine {

using number_format::fixed;
using number_format::shortest;

namespace {

const logger_config::ModuleLogger logger("core.calculation_engine", logger_config::ModuleLogger::Plain);

void info(const QString& text) { logger()->info(text.toStdString()); }
void warning(const QString& text) { logger()->warn(text.toStdString()); }
void error(const QString& text) { logger()->error(text.toStdString()); }

// A CalculationError carries its text as a QString, which is taken directly; the text of other
// exceptions is read as UTF-8.
QString error_text(const std::exception& e)
{
    if (const auto* ce = dynamic_cast<const CalculationError*>(&e)) return ce->message();
    return QString::fromUtf8(e.what());
}

// Whole-number rounding that refuses values it cannot round.
double checked_round(double value)
{
    // NaN and the infinities throw instead of travelling on into the texts of the result. Each
    // caller decides what that means: S and M fail the calculation, the diameter falls back to its
    // default, T is left out.
    if (!std::isfinite(value))
        throw CalculationError(QStringLiteral("valeur non arrondissable: ") + shortest(value));
    return number_format::round_half_even(value);
}

// Brings a value into [lo, hi]; a value that moved gets a range note.
double limit(double value, double lo, double hi, const QString& name, const QString& range, QStringList& notes)
{
    // The callers pass values that went through checked_round, so they are finite here. An S of
    // 48.25 against 39 to 47 comes back as 47 and adds one note; 47 itself comes back unchanged
    // and adds none.
    const double out = std::min(std::max(value, lo), hi);
    if (out != value) {
        // The notes belong to the caller and end up in LensResult::warnings; the log line gives
        // the allowed range as well.
        notes << name + QStringLiteral(": ") + fixed(value) + QStringLiteral(" → ") + fixed(out);
        warning(QStringLiteral("⚠️ ") + name + QStringLiteral(" clampé de ") + shortest(value) + QStringLiteral(" à ")
                + shortest(out) + QStringLiteral(" (plage ") + range + QStringLiteral(")"));
    }
    return out;
}

// Reads the optional fields of one eye. An empty optional stands for a field the window does not
// have; it is logged under prefix_name and read as 0.0 unless it is required. Later steps take 0
// for k_steep, the corneal diameter and the eccentricities as "not given".
class FieldReader {
public:
    explicit FieldReader(const QString& prefix) : prefix_(prefix) {}

    double number(const QString& name, const std::optional<double>& value, bool required = false) const
    {
        if (!value) return missing(name, required);
        return *value;
    }

    // Here a missing field and a text that is no number both end as 0.0 with a warning. For the
    // corneal diameter this leads to the default lens diameter later on.
    double text(const QString& name, const std::optional<QString>& value) const
    {
        if (!value) return missing(name, false);
        const auto parsed = number_format::parse_field_text(*value);
        if (!parsed) {
            warning(QStringLiteral("Erreur conversion valeur ") + attribute(name) + QStringLiteral(": ")
                    + QStringLiteral("'") + value->trimmed() + QStringLiteral("' n'est pas un nombre"));
            return 0.0;
        }
        return *parsed;
    }

private:
    QString attribute(const QString& name) const { return prefix_ + QLatin1Char('_') + name; }

    double missing(const QString& name, bool required) const
    {
        const QString message = QStringLiteral("Widget ") + attribute(name) + QStringLiteral(" non trouvé");
        if (required) {
            error(message);
            throw WidgetNotFoundError(message);
        }
        warning(message);
        return 0.0;
    }

    QString prefix_;
};

// Logging console output of the formula module once it is set up.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // base_sink calls this with its mutex held, so lines from several threads do not mix. Each
    // line reads: time, logger name, level, text, joined by " - ".
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // QDateTime counts in milliseconds since the epoch, so the finer clock of spdlog is cut
        // down first.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
        const QString stamp = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        std::string line = stamp.toStdString() + " - ";
        // spdlog hands over string views without a closing null, so the length has to go along
        // with the pointer.
        line.append(msg.logger_name.data(), msg.logger_name.size());
        line += " - ";
        line += logger_config::level_name(msg.level);
        line += " - ";
        line.append(msg.payload.data(), msg.payload.size());
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    void flush_() override { std::fflush(stderr); }

};

// A value that was not computed becomes an invalid QVariant: its key stays in the map, and
// numeric_value later reads it as nothing.
QVariant to_variant(const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); }

// A map value as a number: numbers and numeric texts; nothing otherwise.
std::optional<double> numeric_value(const QVariant& v)
{
    // A bool counts as 1 or 0. A text counts only if parse_decimal accepts it, and an invalid
    // variant or any other type falls to the default branch and gives nothing.
    switch (static_cast<QMetaType::Type>(v.userType())) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool: return v.toDouble();
    case QMetaType::QString: return number_format::parse_decimal(v.toString());
    default: return std::nullopt;
    }
}

}  // namespace

// The message is held twice: as a std::string for what(), and as a QString so that message() needs
// no conversion back.
CalculationError::CalculationError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message)
{
}

// Only the exact text "OD" gives the right eye's title; any other text, even an empty one, gives
// the left eye's.
QString eye_title(const QString& eye)
{
    return eye == QLatin1String("OD") ? kRightEyeTitle : kLeftEyeTitle;
}

// The key astigmatisme_corneen is the one calculate_astigmatisme_interne looks up in its eye data,
// so the two names must stay equal.
QVariantMap EyeParameters::to_map() const
{
    return {
        {QStringLiteral("k_flat"), k_flat},
        {QStringLiteral("k_steep"), k_steep},
        {QStringLiteral("k_mean"), to_variant(k_mean)},
        {QStringLiteral("exc_flat"), exc_flat},
        {QStringLiteral("exc_steep"), exc_steep},
        {QStringLiteral("axis_flat"), axis_flat},
        {QStringLiteral("corneal_diameter"), corneal_diameter},
        {QStringLiteral("astigmatisme_corneen"), astigmatisme_corneen},
        {QStringLiteral("sphere"), sphere},
        {QStringLiteral("cylinder"), cylinder},
        {QStringLiteral("axis"), axis},
    };
}

namespace {

// Record order of the keys, value or nothing.
template <typename Put>
void for_each_entry(const LensResult& r, Put put)
{
    // The one place that decides which keys a written result has: empty(), to_map() and to_json()
    // all go through it. A new field needs an entry here, in from_map and in the comparison, or it
    // is lost on the way.
    const std::pair<const char*, const QString*> values[] = {
        {"S", &r.S}, {"M", &r.M}, {"Diameter", &r.Diameter}, {"T", &r.T}, {"P", &r.P}, {"Zo", &r.Zo}};
    // An empty value is left out altogether; from_map gives an empty text for a missing key, so
    // nothing changes on the way back.
    for (const auto& [key, value] : values)
        if (!value->isEmpty()) put(QString::fromLatin1(key), QVariant(*value));
    if (!r.warnings.isEmpty()) put(QStringLiteral("_warnings"), QVariant(r.warnings));
    if (r.inputs) {
        const auto& e = *r.inputs;
        const std::pair<const char*, const QString*> echoes[] = {
            {"sphere_input", &e.sphere_input}, {"cylinder_input", &e.cylinder_input},
            {"axis_input", &e.axis_input},     {"kflat", &e.kflat},
            {"ksteep", &e.ksteep},             {"axis_flat", &e.axis_flat},
            {"exc_flat", &e.exc_flat},         {"exc_steep", &e.exc_steep},
            {"diam_corneen", &e.diam_corneen}};
        // The echoes are written even when empty, since their keys tell from_map that the result
        // had inputs at all.
        for (const auto& [key, value] : echoes) put(QString::fromLatin1(key), QVariant(*value));
    }
}

}  // namespace

// Counts what for_each_entry would write, so a result that has nothing but warnings or input
// echoes is not empty.
bool LensResult::empty() const
{
    bool any = false;
    for_each_entry(*this, [&](const QString&, const QVariant&) { any = true; });
    return !any;
}

QVariantMap LensResult::to_map() const
{
    // QVariantMap sorts by key, so the record order of the entries does not survive here.
    QVariantMap map;
    for_each_entry(*this, [&](const QString& key, const QVariant& value) { map.insert(key, value); });
    return map;
}

json_file::Json LensResult::to_json() const
{
    json_file::Json json = json_file::Json::object();
    for_each_entry(*this, [&](const QString& key, const QVariant& value) {
        // The warnings are the only list among the entries; everything else is written as a text.
        if (value.userType() == QMetaType::QStringList) {
            json_file::Json list = json_file::Json::array();
            for (const QString& s : value.toStringList()) list.push_back(s.toStdString());
            json[key.toStdString()] = list;
        } else {
            json[key.toStdString()] = value.toString().toStdString();
        }
    });
    return json;
}

// The reverse of to_map. Unknown keys are ignored and missing ones leave empty texts, so a partial
// or older map can still be read without an error.
LensResult LensResult::from_map(const QVariantMap& map)
{
    LensResult r;
    const std::pair<const char*, QString*> values[] = {
        {"S", &r.S}, {"M", &r.M}, {"Diameter", &r.Diameter}, {"T", &r.T}, {"P", &r.P}, {"Zo", &r.Zo}};
    for (const auto& [key, value] : values) *value = map.value(QLatin1String(key)).toString();
    r.warnings = map.value(QStringLiteral("_warnings")).toStringList();
    LensInputEcho e;
    bool any_echo = false;
    const std::pair<const char*, QString*> echoes[] = {
        {"sphere_input", &e.sphere_input}, {"cylinder_input", &e.cylinder_input}, {"axis_input", &e.axis_input},
        {"kflat", &e.kflat},               {"ksteep", &e.ksteep},                 {"axis_flat", &e.axis_flat},
        {"exc_flat", &e.exc_flat},         {"exc_steep", &e.exc_steep},           {"diam_corneen", &e.diam_corneen}};
    for (const auto& [key, value] : echoes) {
        const auto it = map.constFind(QLatin1String(key));
        if (it == map.constEnd()) continue;
        *value = it->toString();
        // A single echo key is enough to set inputs, with the missing ones left empty; with none
        // at all inputs stays unset, which compares as different from a set of empty texts.
        any_echo = true;
    }
    if (any_echo) r.inputs = e;
    return r;
}

// Compares texts and not numbers: "43.5" and "43.50" count as different.
bool LensInputEcho::operator==(const LensInputEcho& o) const
{
    return sphere_input == o.sphere_input && cylinder_input == o.cylinder_input && axis_input == o.axis_input &&
           kflat == o.kflat && ksteep == o.ksteep && axis_flat == o.axis_flat && exc_flat == o.exc_flat &&
           exc_steep == o.exc_steep && diam_corneen == o.diam_corneen;
}

// The order of the warnings counts too, and two results without inputs are equal in that respect.
bool LensResult::operator==(const LensResult& o) const
{
    return S == o.S && M == o.M && Diameter == o.Diameter && T == o.T && P == o.P && Zo == o.Zo &&
           warnings == o.warnings && inputs == o.inputs;
}

// Reads the fields of one eye, checks k_flat and derives the mean and the corneal astigmatism.
// Everything but k_flat may be missing and is then 0 with a warning.
EyeParameters extract_parameters(const QString& prefix, const std::optional<EyeInputs>& inputs)
{
    info(QStringLiteral("Extraction des paramètres pour ") + prefix);
    // Stands before the try block, as there is nothing to read without inputs.
    if (!inputs) throw ParameterValidationError(QStringLiteral("Instance du calculateur non fournie"));
    try {
        const FieldReader read(prefix);
        EyeParameters p;
        try {
            // k_flat is the one required field. Its absence is turned into a
            // ParameterValidationError, which the outer handler passes on as it is; a
            // WidgetNotFoundError would not match that handler by name.
            p.k_flat = read.number(field::k_flat, inputs->k_flat, true);
        } catch (const WidgetNotFoundError& e) {
            error(QStringLiteral("Widget critique manquant pour ") + prefix + QStringLiteral(": ") + e.message());
            throw ParameterValidationError(QStringLiteral("Paramètres kératométriques manquants pour ") + prefix);
        }
        p.k_steep = read.number(field::k_steep, inputs->k_steep);
        p.exc_flat = read.number(field::exc_flat, inputs->exc_flat);
        p.exc_steep = read.number(field::exc_steep, inputs->exc_steep);
        p.axis_flat = read.text(field::axis_flat, inputs->axis_flat);
        p.corneal_diameter = read.text(field::corneal_diameter, inputs->corneal_diameter);
        p.sphere = read.number(field::sphere, inputs->sphere);
        p.cylinder = read.number(field::cylinder, inputs->cylinder);
        // The axis is converted to an optional double to go through the same reader; an absent
        // axis stays absent and gets the usual warning.
        p.axis = read.number(field::axis, inputs->axis ? std::optional<double>(*inputs->axis) : std::nullopt);

        // Zero or less stops the extraction, whereas a value outside 30 to 60 is merely logged and
        // used.
        if (p.k_flat <= 0)
            throw ParameterValidationError(QStringLiteral("KFlat invalide pour ") + prefix + QStringLiteral(": ")
                                           + shortest(p.k_flat));
        if (p.k_flat < 30 || p.k_flat > 60)
            warning(QStringLiteral("KFlat hors plage normale pour ") + prefix + QStringLiteral(": ")
                    + shortest(p.k_flat));

        // Needs both readings: with 43 and 44.5 the mean is 43.75 and the astigmatism 1.5. Without
        // k_steep the mean stays unset, so it cannot be mistaken for half of k_flat.
        if (p.k_flat > 0 && p.k_steep > 0) {
            p.k_mean = (p.k_flat + p.k_steep) / 2;
            p.astigmatisme_corneen = std::abs(p.k_steep - p.k_flat);
        }
        if (p.exc_flat < 0 || p.exc_flat > 1)
            warning(QStringLiteral("Excentricité flat hors plage normale pour ") + prefix + QStringLiteral(": ")
                    + shortest(p.exc_flat));
        if (p.exc_steep < 0 || p.exc_steep > 1)
            warning(QStringLiteral("Excentricité steep hors plage normale pour ") + prefix + QStringLiteral(": ")
                    + shortest(p.exc_steep));

        info(QStringLiteral("Paramètres extraits pour ") + prefix + QStringLiteral(": KFlat=") + shortest(p.k_flat)
             + QStringLiteral(", KSteep=") + shortest(p.k_steep) + QStringLiteral(", Sphere=") + shortest(p.sphere));
        return p;
    } catch (const ParameterValidationError&) {
        // Rethrown before the general handler can see it, so that callers can tell bad input from
        // a failure of the calculation.
        throw;
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("Erreur extraction paramètres ") + prefix + QStringLiteral(": ")
                                + error_text(e);
        error(message);
        throw CalculationError(message);
    }
}

// Computes S, M, Diameter, T, P and Zo from the numbers of one eye. Values moved into their range
// are reported in the warnings of the result, not thrown.
LensResult calculate_lens_parameters(const std::optional<EyeParameters>& eye_data)
{
    info(QStringLiteral("Début calcul paramètres lentille"));
    if (!eye_data) throw ParameterValidationError(QStringLiteral("Données de l'œil non fournies"));
    try {
        const EyeParameters& d = *eye_data;
        const double k_flat = d.k_flat;

        // Checked again although extract_parameters does so too, because the function accepts
        // EyeParameters from any caller.
        if (k_flat <= 0) throw ParameterValidationError(QStringLiteral("KFlat invalide: ") + shortest(k_flat));
        if (k_flat < 30 || k_flat > 60) warning(QStringLiteral("KFlat hors plage normale: ") + shortest(k_flat));

        double kf4 = 0.0;
        double m4 = 0.0;
        try {
            // Rounds to quarter steps: 43.30 times 4 is 173.2, which becomes 173 and so 43.25. A
            // tie goes to the even number: 43.125 gives 172.5, then 172 and 43.00.
            kf4 = checked_round(k_flat * 4) / 4;
            // The sign of the sphere is dropped: -3.10 gives 12.4, then 12 and an M of 3.00.
            m4 = checked_round(std::abs(d.sphere) * 4) / 4;
        } catch (const CalculationError& e) {
            throw CalculationError(QStringLiteral("Erreur arrondi des valeurs: ") + e.message());
        }

        double diameter = 10.5;
        if (d.corneal_diameter > 0) {
            if (d.corneal_diameter < 8 || d.corneal_diameter > 15)
                warning(QStringLiteral("Diamètre cornéen hors plage normale: ") + shortest(d.corneal_diameter));
            try {
                // Takes 0.8 off and rounds to steps of 0.2: a cornea of 12.05 gives 11.25, times 5
                // is 56.25, rounded 56, hence 11.2.
                diameter = checked_round((d.corneal_diameter - 0.8) * 5) / 5;
                // The diameter is held between 10.0 and 11.6 with a log line only; unlike the
                // values that go through limit, it adds no note to the result.
                if (diameter > 11.6) {
                    diameter = 11.6;
                    info(QStringLiteral("Diamètre limité à 11.60mm"));
                } else if (diameter < 10.0) {
                    diameter = 10.0;
                    info(QStringLiteral("Diamètre limité à 10.0mm"));
                }
            } catch (const CalculationError& e) {
                // An infinite diameter passes the test for above 0 but cannot be rounded; it ends
                // with the same 10.5 as a missing one.
                diameter = 10.5;
                warning(QStringLiteral("Erreur calcul diamètre, diamètre par défaut 10.5mm: ") + e.message());
            }
        } else {
            info(QStringLiteral("Utilisation diamètre par défaut: 10.5mm"));
        }

        QStringList notes;
        // The notes gather in the order S, M, T, P, which is the order they have in the result's
        // warnings.
        const double S = limit(kf4, 39.0, 47.0, QStringLiteral("S"), QStringLiteral("39-47"), notes);
        const double M = limit(m4, 0.0, 4.0, QStringLiteral("M"), QStringLiteral("0-4"), notes);

        LensResult result;
        result.S = fixed(S);
        result.M = fixed(M);
        result.Diameter = fixed(diameter);

        try {
            if (d.k_steep > 0) {
                const double diff = std::abs(k_flat - d.k_steep);
                // Below 0.75 T stays empty and is then left out of the map and the JSON. With 43
                // and 44.10 the difference of 1.1 times 4 is 4.4, rounded 4, which makes T 1.00.
                if (diff >= 0.75) {
                    const double t4 = checked_round(diff * 4) / 4;
                    const double T = limit(t4, 0.0, 2.5, QStringLiteral("T"), QStringLiteral("0-2.50"), notes);
                    result.T = fixed(T);
                }
            }
        } catch (const CalculationError& e) {
            // A difference that cannot be rounded costs only T: the error is logged and the rest
            // of the result stands.
            error(QStringLiteral("Erreur calcul astigmatisme cornéen: ") + e.message());
        }

        // Starts from the rounded k_flat before its limiting, not from S. At 47.25 with a mean
        // eccentricity of 0.7, P becomes 47.00 without a note, while S was cut to 47 with one.
        double p = kf4;
        // Both eccentricities must be above 0, since 0 also stands for a missing field; otherwise
        // P keeps the rounded k_flat.
        if (d.exc_flat > 0 && d.exc_steep > 0) {
            const double e = (d.exc_flat + d.exc_steep) / 2;
            if (e < 0 || e > 1) warning(QStringLiteral("Excentricité moyenne hors plage normale: ") + shortest(e));
            // A mean from 0.45 to 0.6, both ends included, leaves P unchanged. Below it P goes up
            // a quarter, as from 43.25 to 43.50 at 0.40; above it P goes down a quarter.
            if (e < 0.45)
                p = kf4 + 0.25;
            else if (e > 0.6)
                p = kf4 - 0.25;
        }
        result.P = fixed(limit(p, 39.0, 47.0, QStringLiteral("P"), QStringLiteral("39-47"), notes));
        // Fixed here, whatever is selected in the window; the selection is read by
        // zo_from_selection and get_zo_value.
        result.Zo = QStringLiteral("6mm");

        if (!notes.isEmpty()) {
            result.warnings = notes;
            warning(QStringLiteral("⚠️ Valeurs clampées: ") + notes.join(QStringLiteral(", ")));
        }
        return result;
    } catch (const ParameterValidationError&) {
        throw;
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("Erreur calcul paramètres lentille: ") + error_text(e);
        error(message);
        throw CalculationError(message);
    }
}

// Stricter than extract_parameters: any missing field throws, so an echo is either complete or not
// made at all.
LensInputEcho echo_inputs(const QString& prefix, const EyeInputs& in)
{
    // Returns a reference into the caller's inputs, so nothing is copied before the formatting;
    // the name is used for the message alone.
    auto need = [&](const auto& value, const QString& name) -> const auto& {
        if (!value)
            throw CalculationError(QStringLiteral("Widget ") + prefix + QLatin1Char('_') + name
                                   + QStringLiteral(" non trouvé"));
        return *value;
    };
    LensInputEcho e;
    e.sphere_input = shortest(need(in.sphere, field::sphere));
    e.cylinder_input = shortest(need(in.cylinder, field::cylinder));
    e.axis_input = QString::number(need(in.axis, field::axis));
    e.kflat = shortest(need(in.k_flat, field::k_flat));
    e.ksteep = shortest(need(in.k_steep, field::k_steep));
    // This text and the corneal diameter are kept as typed apart from outer spaces, so an entry
    // that is no number still shows in the echo although the calculation read it as 0.
    e.axis_flat = need(in.axis_flat, field::axis_flat).trimmed();
    e.exc_flat = shortest(need(in.exc_flat, field::exc_flat));
    e.exc_steep = shortest(need(in.exc_steep, field::exc_steep));
    e.diam_corneen = need(in.corneal_diameter, field::corneal_diameter).trimmed();
    return e;
}

// Limits silently: unlike limit, it leaves neither a log line nor a note.
double limit_imported_eccentricity(double eccentricity)
{
    return std::clamp(eccentricity, kImportedEccentricityMin, kImportedEccentricityMax);
}

// Any text without a 5, even an empty one, means 6mm, whereas get_zo_value falls back to 5mm.
QString zo_from_selection(const QString& selection_text)
{
    if (selection_text.contains(QLatin1Char('5'))) return QStringLiteral("5mm");
    return QStringLiteral("6mm");
}

// Asks the last result first, then the combo box, and ends with 5mm. Nothing is returned only when
// there is no window to ask.
std::optional<QString> get_zo_value(const QString& prefix, const std::optional<ZoSources>& window)
{
    if (!window) {
        error(QStringLiteral("Instance du calculateur non fournie pour get_zo_value"));
        return std::nullopt;
    }
    const QVariantMap last = window->last_result.toMap();
    if (!last.isEmpty()) {
        const QVariant eye = last.value(prefix);
        if (eye.userType() == QMetaType::QVariantMap) {
            const QVariantMap entry = eye.toMap();
            // A stored value wins over the combo box and is returned as it stands, without the
            // checks made on the selection.
            if (entry.contains(QStringLiteral("ZO"))) return entry.value(QStringLiteral("ZO")).toString();
        }
    }
    if (window->combo_text) {
        const QString text = *window->combo_text;
        if (!text.isEmpty() && text != QLatin1String("Select ZO")) {
            // The 5 is tested first, so a text with both digits gives 5mm; one with neither is
            // logged and falls through to the default.
            if (text.contains(QLatin1Char('5'))) return QStringLiteral("5mm");
            if (text.contains(QLatin1Char('6'))) return QStringLiteral("6mm");
            warning(QStringLiteral("Valeur ZO non reconnue: ") + text);
        }
    }
    return QStringLiteral("5mm");
}

QVariantMap AstigmatismeInterne::to_map() const
{
    return {
        {QStringLiteral("astigmatisme_corneen"), astigmatisme_corneen},
        {QStringLiteral("astigmatisme_total"), astigmatisme_total},
        {QStringLiteral("astigmatisme_interne"), astigmatisme_interne},
    };
}

// Takes the corneal part from the total one, signs kept: a cylinder of 2.0 and a corneal value of
// 0.75 leave 1.25. Empty maps throw, but a map without the wanted key does not.
AstigmatismeInterne calculate_astigmatisme_interne(const QVariantMap& eye_data, const QVariantMap& refraction_data)
{
    if (eye_data.isEmpty()) throw ParameterValidationError(QStringLiteral("Données de l'œil non fournies"));
    if (refraction_data.isEmpty()) throw ParameterValidationError(QStringLiteral("Données de réfraction non fournies"));

    auto read = [](const QVariantMap& map, const QString& key, const QString& what) {
        // A missing key gives 0 silently; only a value that is present and not numeric is logged
        // before it becomes 0.
        if (!map.contains(key)) return 0.0;
        const QVariant v = map.value(key);
        if (const auto number = numeric_value(v)) return *number;
        warning(what + v.toString());
        return 0.0;
    };
    AstigmatismeInterne r;
    r.astigmatisme_corneen = read(eye_data, QStringLiteral("astigmatisme_corneen"),
                                  QStringLiteral("Astigmatisme cornéen non numérique: "));
    r.astigmatisme_total =
        read(refraction_data, QStringLiteral("cylinder"), QStringLiteral("Astigmatisme total non numérique: "));
    r.astigmatisme_interne = r.astigmatisme_total - r.astigmatisme_corneen;
    return r;
}

// Reports the first rule that fails and neither throws nor logs. The limits themselves pass: 30,
// 60 and a difference of exactly 10 are accepted.
std::pair<bool, QString> validate_keratometry_values(double k_flat, double k_steep)
{
    if (k_flat <= 0 || k_steep <= 0) return {false, QStringLiteral("Valeurs kératométriques doivent être positives")};
    if (k_flat < 30 || k_flat > 60) return {false, QStringLiteral("KFlat hors plage normale (30-60): ") + shortest(k_flat)};
    if (k_steep < 30 || k_steep > 60)
        return {false, QStringLiteral("KSteep hors plage normale (30-60): ") + shortest(k_steep)};
    // Needed beside the range checks: 42 and 53 both lie within 30 to 60 but are 11 apart.
    const double diff = std::abs(k_flat - k_steep);
    if (diff > 10) return {false, QStringLiteral("Différence K trop importante: ") + shortest(diff)};
    return {true, QStringLiteral("Valeurs kératométriques valides")};
}

// The flat value is checked first and alone gives the message if both are out of range; 0 and 1
// are accepted.
std::pair<bool, QString> validate_eccentricity_values(double exc_flat, double exc_steep)
{
    if (exc_flat < 0 || exc_flat > 1)
        return {false, QStringLiteral("Excentricité flat hors plage (0-1): ") + shortest(exc_flat)};
    if (exc_steep < 0 || exc_steep > 1)
        return {false, QStringLiteral("Excentricité steep hors plage (0-1): ") + shortest(exc_steep)};
    return {true, QStringLiteral("Valeurs d'excentricité valides")};
}

// Accepts the level's name in any case. An unknown name throws before the logger is touched, so
// its sinks and level stay as they were.
void setup_calculation_logging(const QString& level)
{
    const QString name = level.toUpper();
    spdlog::level::level_enum lvl;
    if (name == QLatin1String("DEBUG"))
        lvl = spdlog::level::debug;
    else if (name == QLatin1String("INFO"))
        lvl = spdlog::level::info;
    else if (name == QLatin1String("WARNING"))
        lvl = spdlog::level::warn;
    else if (name == QLatin1String("ERROR"))
        lvl = spdlog::level::err;
    else if (name == QLatin1String("CRITICAL"))
        lvl = spdlog::level::critical;
    else
        throw std::invalid_argument("Unknown level: " + level.toStdString());

    static std::once_flag console_added;
    // The sinks are replaced on the first call only; later calls just change the level. The sink
    // list is changed without a lock, so the first call belongs before other threads log.
    std::call_once(console_added, [] {
        auto& sinks = logger()->sinks();
        sinks.clear();
        sinks.push_back(std::make_shared<ConsoleSink>());
    });
    logger()->set_level(lvl);
    // Comes after the level is set and is itself an info line, so it does not show with WARNING or
    // above.
    info(QStringLiteral("Logging configuré pour le moteur de calcul (niveau: ") + level + QStringLiteral(")"));
}

}  // namespace calculation_engine
