/*
 * Turns the eye fields of a FittingView into lens results and shows them. handle_calculate reads
 * both eyes once, lets the validator choose which to compute, runs the formula and then the
 * internal astigmatism per eye, and writes the page fields. If at least one eye succeeded, it
 * stores the outcomes in the fitting session and then refreshes labels, cards and pictures. The
 * session is written before that refresh because the pictures at its end are drawn from the
 * session's lenses. relabel_results later rebuilds translated texts from the same session without
 * computing again.
 */
#include "ui/main_window/calcul_handler.h"

#include "core/calculation_engine.h"
#include "core/translation_manager.h"
#include "ui/main_window/ui_helpers.h"
#include "logic/ast_interne.h"
#include "logic/eye_data_validator.h"
#include "ui/main_window/fluo_display.h"
#include "logic/lens_labels.h"
#include "tools/resultats_calculs.h"
#include "ui/dialog_seam.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"

#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>

namespace calcul_handler {
namespace {

using calculation_engine::EyeInputs;
using calculation_engine::LensResult;
using core::translate_text;

const logger_config::ModuleLogger logger("logic.calcul_handler");

// The spellings of one eye. The code keys the session and the view's calls, the prefix starts
// widget names such as "od_p_field", and the title is both a translation key and what the
// calculation engine takes to name the eye.
struct Eye {
    QString code;    // "OD"
    QString prefix;  // "od"
    QString title;   // "Right Eye (OD)"
};

const Eye kRight{"OD", "od", "Right Eye (OD)"};
const Eye kLeft{"OS", "os", "Left Eye (OS)"};

// Empty or unreadable text counts as 0.0, so callers can compare the result directly without
// testing for a failed parse.
double number_of(const QString& text) { return number_format::parse_field_text(text).value_or(0.0); }

// A T of "0.75" makes the lens toric; "0.00", an empty text or an unreadable one does not.
bool has_toric_t(const LensResult& results) { return !results.T.isEmpty() && number_of(results.T) > 0.0; }

// Accepts the two kinds of numeric widget a page field can be. Anything else throws, and
// write_page_fields catches that per field, so one odd widget costs a log entry and not the rest
// of the page.
void set_number(QWidget* widget, double value)
{
    if (auto* field = qobject_cast<ParameterField*>(widget)) field->setValue(value);
    else if (auto* box = qobject_cast<QDoubleSpinBox*>(widget)) box->setValue(value);
    else throw std::runtime_error("champ non numérique");
}

// The caption is translated at each call, which is why relabel_results only has to call this again
// after a change of language.
QString astigmatism_text(const ast_interne::InternalAstigmatism& pair)
{
    return ast_interne::display_text(translate_text("Internal Astigmatism"), pair);
}

// The result page's heading of an eye's lens.
QString lens_heading(const Eye& eye, const LensResult& results)
{
    // The suffix joins the title before the lookup, so the translation tables need the whole
    // heading as key, for example "Right Eye (OD) - VYR Night T".
    const QString lens = has_toric_t(results) ? QStringLiteral(" - VYR Night T") : QStringLiteral(" - VYR Night");
    return translate_text(eye.title + lens);
}

// The classic result page's fields of one eye. `results` nothing: the eye
// was not computed and its value fields keep their values.
void write_page_fields(FittingView& w, const Eye& eye, const std::optional<LensResult>& results,
                       const ast_interne::InternalAstigmatism& pair)
{
    // Without a result this is an empty record whose numbers all read 0.0. They are never written,
    // because the throws below come before each setValue.
    const LensResult r = results.value_or(LensResult());
    struct Value {
        const char* field;
        double number;
    };
    const Value values[] = {
        {"p", number_of(r.P)},
        {"m", number_of(r.M)},
        {"s", number_of(r.S)},
        {"diameter", number_of(r.Diameter)},
    };
    for (const Value& v : values) {
        const QString name = eye.prefix + "_" + v.field + "_field";
        try {
            // Thrown inside the loop's own try, so each value field logs its miss and the loop
            // goes on. A widget that page_field does not find is passed over without a log entry.
            if (!results) throw std::runtime_error("pas de résultat");
            if (QWidget* widget = w.page_field(name)) set_number(widget, v.number);
        } catch (const std::exception& e) {
            logger()->error(("Erreur lors du setValue de " + name + ": " + e.what()).toStdString());
        }
    }

    const QString t_name = eye.prefix + "_t_field";
    try {
        if (!results) throw std::runtime_error("pas de résultat");
        if (QWidget* widget = w.page_field(t_name)) {
            // The T field is hidden for a lens that is not toric and set to 0.0 at the same time,
            // so it does not keep the T of an earlier calculation.
            const bool shown = !r.T.isEmpty() && r.T != "0.00" && number_of(r.T) > 0;
            set_number(widget, shown ? number_of(r.T) : 0.0);
            widget->setVisible(shown);
        }
    } catch (const std::exception& e) {
        logger()->error(("Erreur lors du setValue de " + t_name + ": " + e.what()).toStdString());
    }

    const QString zo_name = eye.prefix + "_zo_field";
    try {
        if (auto* zo = qobject_cast<ZoField*>(w.page_field(zo_name))) {
            const QString text = w.zo_choice_text(eye.code).value_or(QString());
            // Zo follows the eye's current choice and not the result: "Zo 5mm" contains a 5 and
            // gives "5mm"; any other text, and a missing choice, gives "6mm".
            zo->setValue(text.contains('5') ? "5mm" : "6mm");
        }
    } catch (const std::exception& e) {
        logger()->error(("Erreur lors du setValue de " + zo_name + ": " + e.what()).toStdString());
    }

    const QString label_name = eye.prefix + "_astigmatisme_label";
    try {
        if (auto* label = qobject_cast<QLabel*>(w.page_field(label_name))) {
            label->setText(astigmatism_text(pair));
            label->setVisible(ast_interne::is_shown(pair));
        }
    } catch (const std::exception& e) {
        logger()->error(("Erreur lors du setText de " + label_name + ": " + e.what()).toStdString());
    }
}

// The eye's internal astigmatism. A pair that cannot be computed leaves the
// eye without one, so no earlier value is shown beside the new lens.
// The eye's internal astigmatism; nothing when it cannot be computed, so no
// earlier value is shown beside the new lens.
std::optional<ast_interne::InternalAstigmatism> internal_astigmatism(const Eye& eye, const EyeInputs& inputs)
{
    QString error;
    // The message is filled in by the callee and is used only when no pair comes back.
    const auto pair = ast_interne::internal_astigmatism_for_eye(eye.code, inputs, &error);
    if (!pair) logger()->error(("Erreur calcul astigmatisme interne " + eye.code + " : " + error).toStdString());
    return pair;
}

// The eye's lens from its fields; nothing when the formula fails.
std::optional<LensResult> calculate_lens(const Eye& eye, const EyeInputs& inputs)
{
    try {
        // An exception and an empty result both end as nothing, so handle_calculate has a single
        // test for an eye that could not be computed.
        LensResult result =
            calculation_engine::calculate_lens_parameters(calculation_engine::extract_parameters(eye.title, inputs));
        if (result.empty()) return std::nullopt;
        return result;
    } catch (const std::exception& e) {
        logger()->error(QString("Erreur calcul %1: %2").arg(eye.code, QString::fromUtf8(e.what())).toStdString());
        return std::nullopt;
    }
}

// The lens the eye's session keeps: the formula's values, the inputs they
// came from and the Zo the eye's choice asks for.
LensResult stored_record(FittingView& w, const Eye& eye, const LensResult& result, const EyeInputs& inputs)
{
    // Works on a copy, so the result that handle_calculate goes on to display stays as the formula
    // returned it. If echoing the inputs throws, the record is still kept, only without that echo.
    LensResult record = result;
    try {
        record.inputs = calculation_engine::echo_inputs(eye.title, inputs);
    } catch (const std::exception& e) {
        logger()->error((" Erreur enrichissement " + eye.code + ": " + e.what()).toStdString());
    }
    // With no choice to read, the Zo that came from the formula stays in the record.
    if (const std::optional<QString> choice = w.zo_choice_text(eye.code))
        record.Zo = calculation_engine::zo_from_selection(*choice);
    return record;
}

// Chinese keeps the general heading and appends the name; other languages show "Results for" and
// the name, or a no-reference notice when there is none. The name is trimmed first, so one made of
// spaces counts as missing.
void update_results_title(FittingView& w)
{
    const QString name = w.session().patient_name.trimmed();
    const QString language = w.current_language().isEmpty() ? QStringLiteral("en") : w.current_language();
    const translations::Table& zh = translations::translations_zh();
    QString text;
    // An empty Chinese table falls through to the branches shared by the other languages.
    if (language == "zh" && !zh.isEmpty()) {
        text = zh.value("Calculation Results", "Calculation Results");
        if (!name.isEmpty()) text += QString::fromUtf8(" – ") + name;
    } else if (!name.isEmpty()) {
        text = translate_text("Results for") + " " + name;
    } else {
        text = translate_text(QString::fromUtf8("⚠️ No reference"));
    }
    w.set_results_title(text);
}

// Fills the value labels found by object name below the host window, such as "od_p_value". Without
// a host window nothing happens; without a result the value labels show "--" and the function ends
// there.
void update_eye_display(FittingView& view, const Eye& eye, const std::optional<LensResult>& results, double cyl,
                        int axis)
{
    QWidget* w = view.host_window();
    if (!w) return;
    const QStringList parameters = {"p", "m", "s", "t", "diameter", "zo"};
    auto labels_of = [&](const QString& parameter) {
        // Returns every label of that name at any depth, so a value displayed in several places is
        // updated in all of them.
        return w->findChildren<QLabel*>(eye.prefix + "_" + parameter + "_value");
    };
    if (!results || results->empty()) {
        for (const QString& parameter : parameters)
            for (QLabel* label : labels_of(parameter)) label->setText("--");
        return;
    }
    const LensResult& r = *results;
    const auto or_dashes = [](const QString& value) { return value.isEmpty() ? QStringLiteral("--") : value; };
    // Holds pointers into r, which refers to the caller's results and outlives this table.
    const std::pair<const char*, const QString*> plain[] = {{"p", &r.P}, {"m", &r.M}, {"s", &r.S}, {"diameter", &r.Diameter}};
    for (const auto& [parameter, value] : plain) {
        for (QLabel* label : labels_of(parameter)) {
            label->setText(or_dashes(*value));
            label->show();
        }
    }
    for (QLabel* label : labels_of("zo")) {
        // Zo falls back to "6mm" when empty, unlike the other values, which fall back to dashes.
        label->setText(r.Zo.isEmpty() ? QStringLiteral("6mm") : r.Zo);
        label->show();
    }
    const bool toric = has_toric_t(r) && r.T != "0.00";
    for (QLabel* label : labels_of("t")) {
        label->setText(toric ? r.T : QStringLiteral("--"));
        label->setVisible(toric);
        if (QWidget* parent = label->parentWidget()) {
            // The caption has no object name to search for, so it is recognised by its text "T:"
            // among the direct children of the value's parent. It is hidden together with the
            // value, so no caption stands alone.
            for (QLabel* name : parent->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
                if (name->text() == "T:") name->setVisible(toric);
        }
    }

    if (auto* title = w->findChild<QLabel*>(eye.prefix + "_card_title"))
        title->setText(translate_text(eye.title) + "\n" + lens_labels::designation(r, eye.code));
    if (auto* chip = w->findChild<QLabel*>(eye.prefix + "_astigmatisme_label")) {
        const ast_interne::InternalAstigmatism pair{cyl, axis};
        chip->setText(astigmatism_text(pair));
        chip->setVisible(ast_interne::is_shown(pair));
    }
}

}  // namespace

// Both eyes are written before the layouts are settled and the pictures are made. The return value
// is true whatever happens to the pictures.
bool update_result_display(FittingView& view, const std::optional<LensResult>& od_results,
                           const std::optional<LensResult>& os_results, double cyl_od, int axis_od, double cyl_os,
                           int axis_os)
{
    update_eye_display(view, kRight, od_results, cyl_od, axis_od);
    update_eye_display(view, kLeft, os_results, cyl_os, axis_os);
    // Laid out at once: not one repaint per nested layout at each progress
    // step of the pictures.
    ui_helpers::settle_layouts();
    if (QWidget* window = view.host_window())
        QToolTip::showText(QCursor::pos(), translate_text(QString::fromUtf8("✓ Lens parameters calculated successfully")), window,
                           window->rect(), 2000);
    try {
        // The lens values are already on screen at this point, so a picture failure is logged as a
        // warning and does not undo the calculation.
        generate_and_display_fluo_images(view);
    } catch (const std::exception& e) {
        logger()->warn((" Erreur génération automatique fluo: " + QString::fromUtf8(e.what())).toStdString());
    }
    return true;
}

// Changes texts only; numbers and visibility stay as they are. The diameter and Zo captions are
// renewed for both eyes, while headings and chips need a stored lens.
void relabel_results(FittingView& w)
{
    for (const Eye* eye : {&kRight, &kLeft}) {
        // The cast gives null when the field is a plain spin box, which has no label of its own to
        // translate.
        if (auto* diameter = qobject_cast<ParameterField*>(w.page_field(eye->prefix + "_diameter_field")))
            diameter->label()->setText(lens_labels::parameter_label("Diameter"));
        if (auto* zo = qobject_cast<ZoField*>(w.page_field(eye->prefix + "_zo_field")))
            if (auto* label = zo->findChild<QLabel*>()) label->setText(lens_labels::parameter_label("Zo"));
        const fitting::EyeFitting& state = w.session().eye(eye->code);
        if (!state.result) continue;
        w.set_lens_heading(eye->code, lens_heading(*eye, *state.result));
        if (!state.internal_astigmatism) continue;
        if (auto* chip = qobject_cast<QLabel*>(w.page_field(eye->prefix + "_astigmatisme_label")))
            chip->setText(astigmatism_text(*state.internal_astigmatism));
    }
}

// Both refusals return before the session is touched, so the lenses stored earlier survive a
// failed attempt.
bool handle_calculate(FittingView& w)
{
    // The fields are read once, and these same copies go to the validator, the formula and the
    // session. What is stored is therefore exactly what the lens was computed from.
    const EyeInputs od_in = w.eye_inputs(kRight.code);
    const EyeInputs os_in = w.eye_inputs(kLeft.code);

    const eye_data_validator::EyeSelection selection = eye_data_validator::select_eyes_for_calculation(od_in, os_in);
    // The refusal receives the translator as a callback, so it can build its message in the
    // interface language itself.
    if (selection.refusal) {
        const auto tr = [](const QString& text) { return translate_text(text); };
        dialog_seam::warning(w.host_window(), translate_text(selection.refusal->title), selection.refusal->text(tr));
        return false;
    }

    struct Outcome {
        std::optional<LensResult> results;  // nothing: not computed
        std::optional<ast_interne::InternalAstigmatism> pair;
    };
    auto run_eye = [&](const Eye& eye, const EyeInputs& inputs) {
        Outcome out;
        // An eye that was not selected gives an empty outcome without a log entry. Internal
        // astigmatism is attempted only for an eye that has a lens.
        if (!selection.active_eyes.contains(eye.code)) return out;
        out.results = calculate_lens(eye, inputs);
        if (out.results) out.pair = internal_astigmatism(eye, inputs);
        return out;
    };

    const Outcome od = run_eye(kRight, od_in);
    write_page_fields(w, kRight, od.results, od.pair.value_or(ast_interne::InternalAstigmatism()));
    const Outcome os = run_eye(kLeft, os_in);
    if (os.results) write_page_fields(w, kLeft, os.results, os.pair.value_or(ast_interne::InternalAstigmatism()));

    if (od.results) w.set_lens_heading("OD", lens_heading(kRight, *od.results));
    if (os.results) w.set_lens_heading("OS", lens_heading(kLeft, *os.results));

    // One computed eye is enough to go on; this stops only when both outcomes are empty.
    if (!od.results && !os.results) {
        dialog_seam::warning(w.host_window(), translate_text("No Results"),
                             translate_text("Unable to calculate lens parameters. Please check input values."));
        return false;
    }

    fitting::FittingSession& session = w.session();
    // An eye without a new lens loses its old one together with its inputs and astigmatism, so the
    // session never pairs a fresh lens of one eye with a stale lens of the other. The lens type is
    // cleared in either case.
    const auto store = [&](fitting::EyeFitting& eye_state, const Eye& eye, const Outcome& out, const EyeInputs& in) {
        eye_state.lens_type.clear();
        if (!out.results) {
            eye_state.result.reset();
            eye_state.inputs.reset();
            eye_state.internal_astigmatism.reset();
            return;
        }
        eye_state.result = stored_record(w, eye, *out.results, in);
        eye_state.inputs = in;
        eye_state.internal_astigmatism = out.pair;
    };
    store(session.od, kRight, od, od_in);
    store(session.os, kLeft, os, os_in);

    // The display takes plain numbers, so a missing pair is passed as a default
    // InternalAstigmatism, and is_shown decides whether the chip appears.
    const auto shown = [](const Outcome& out) { return out.pair.value_or(ast_interne::InternalAstigmatism()); };
    update_result_display(w, od.results, os.results, shown(od).cylinder, shown(od).axis, shown(os).cylinder,
                          shown(os).axis);
    update_results_title(w);
    return true;
}

}  // namespace calcul_handler
