/*
 * Runs one calculation for both eyes and spreads its outcome over the window. handle_calculate
 * reads the input fields once, lets the validator choose the eyes or refuse, then takes each eye
 * through its lens formula, its internal astigmatism and the classic page fields. Once at least
 * one eye has values, the records and their inputs are stored in the window, and the result cards
 * are refreshed after that, because the fluorescein pictures are made from the stored results.
 * Results travel as optional maps: nothing for an eye that was not run, an empty map for a formula
 * without values.
 */
#include "logic/calcul_handler.h"

#include "core/calculation_engine.h"
#include "core/calculator.h"
#include "core/translation_manager.h"
#include "logic/ast_interne.h"
#include "logic/eye_data_validator.h"
#include "logic/fluo_display.h"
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
using core::translate_text;

const logger_config::ModuleLogger logger("logic.calcul_handler");

// All three spellings serve as keys. `code` is compared with the validator's active eyes, `prefix`
// starts the object names of the result widgets ("od_p_field", "od_p_value"), and `title` is both
// a text to translate and the start of the input field names, so rewording it would break lookups
// as well as the label.
struct Eye {
    QString code;    // "OD"
    QString prefix;  // "od"
    QString title;   // "Right Eye (OD)"
};

const Eye kRight{"OD", "od", "Right Eye (OD)"};
const Eye kLeft{"OS", "os", "Left Eye (OS)"};

// `absent` covers only a missing key. A value that is there but does not read as a number gives
// 0.0, so an unreadable T counts as not toric.
double number_of(const QVariantMap& results, const QString& key, double absent)
{
    if (!results.contains(key)) return absent;
    return number_format::parse_field_text(results.value(key).toString()).value_or(0.0);
}

bool has_toric_t(const QVariantMap& results)
{
    return results.contains("T") && number_of(results, "T", 0.0) > 0.0;
}

// A result page widget by its attribute name; when the stored reference is
// gone (the window's clear deletes the page's fields) it is looked up again
// among the window's children by object name and stored back.
template <typename Widget>
QWidget* page_widget(VYRNCalculator& w, const QString& name)
{
    if (QWidget* widget = w.result_widget(name)) return widget;
    if (auto* found = w.findChild<Widget*>(name)) {
        w.set_result_widget(name, found);
        return found;
    }
    return nullptr;
}

// Throws for a widget that is neither kind, null included, since both casts then give null; the
// callers catch it field by field and log the field's name.
void set_number(QWidget* widget, double value)
{
    if (auto* field = qobject_cast<ParameterField*>(widget)) field->setValue(value);
    else if (auto* box = qobject_cast<QDoubleSpinBox*>(widget)) box->setValue(value);
    else throw std::runtime_error("champ non numérique");
}

QString astigmatism_text(const ast_interne::InternalAstigmatism& pair)
{
    return ast_interne::display_text(translate_text("Internal Astigmatism"), pair);
}

// The classic result page's fields of one eye. `results` nothing: the eye
// was not computed and its value fields keep their values.
void write_page_fields(VYRNCalculator& w, const Eye& eye, const std::optional<QVariantMap>& results,
                       const ast_interne::InternalAstigmatism& pair)
{
    // An empty map stands in for missing results so that the table below can be built; its zeros
    // never reach a widget, because the loop then throws before set_number.
    const QVariantMap r = results.value_or(QVariantMap());
    struct Value {
        const char* field;
        double number;
    };
    const Value values[] = {
        {"p", number_of(r, "P", 0.0)},
        {"m", number_of(r, "M", 0.0)},
        {"s", number_of(r, "S", 0.0)},
        {"diameter", number_of(r, "Diameter", 0.0)},
    };
    for (const Value& v : values) {
        const QString name = eye.prefix + "_" + v.field + "_field";
        // The try sits inside the loop so that a field that fails is logged by name and the others
        // are still written. The throw for a missing result takes the same path; a widget that is
        // not found is skipped without a message.
        try {
            if (!results) throw std::runtime_error("pas de résultat");
            if (QWidget* widget = page_widget<QDoubleSpinBox>(w, name)) set_number(widget, v.number);
        } catch (const std::exception& e) {
            logger()->error(("Erreur lors du setValue de " + name + ": " + e.what()).toStdString());
        }
    }

    const QString t_name = eye.prefix + "_t_field";
    try {
        if (!results) throw std::runtime_error("pas de résultat");
        if (QWidget* widget = page_widget<QDoubleSpinBox>(w, t_name)) {
            // T has its own block because its field is also hidden: without a positive T it is set
            // back to 0.0, so an earlier toric value does not linger in it.
            const bool shown = r.contains("T") && r.value("T").toString() != "0.00" && number_of(r, "T", 0.0) > 0;
            set_number(widget, shown ? number_of(r, "T", 0.0) : 0.0);
            widget->setVisible(shown);
        }
    } catch (const std::exception& e) {
        logger()->error(("Erreur lors du setValue de " + t_name + ": " + e.what()).toStdString());
    }

    const QString zo_name = eye.prefix + "_zo_field";
    try {
        if (auto* zo = qobject_cast<ZoField*>(w.result_widget(zo_name))) {
            const auto* combo = w.field_as<QComboBox>(eye.title + "_" + calculation_engine::field::zo_combo);
            const QString text = combo ? combo->currentText() : QString();
            // A choice whose text holds a 5 gives 5mm; everything else gives 6mm, including a
            // window without the selector, where the text is empty.
            zo->setValue(text.contains('5') ? "5mm" : "6mm");
        }
    } catch (const std::exception& e) {
        logger()->error(("Erreur lors du setValue de " + zo_name + ": " + e.what()).toStdString());
    }

    const QString label_name = eye.prefix + "_astigmatisme_label";
    try {
        if (auto* label = qobject_cast<QLabel*>(page_widget<QLabel>(w, label_name))) {
            label->setText(astigmatism_text(pair));
            label->setVisible(ast_interne::is_shown(pair));
        }
    } catch (const std::exception& e) {
        logger()->error(("Erreur lors du setText de " + label_name + ": " + e.what()).toStdString());
    }
}

// The eye's internal astigmatism. A pair that cannot be computed leaves the
// eye without one, so no earlier value is shown beside the new lens.
ast_interne::InternalAstigmatism internal_astigmatism(VYRNCalculator& w, const Eye& eye, const EyeInputs& inputs,
                                                      std::optional<InternalAstigmatism>& store)
{
    QString error;
    const auto pair = ast_interne::internal_astigmatism_for_eye(eye.code, inputs, &error);
    // The zero pair returned with a cleared store keeps the two in step: the chip hides on a
    // cylinder of 0 and the window holds no astigmatism. The lens itself is kept, since this
    // failure is only logged.
    if (!pair) {
        logger()->error(("Erreur calcul astigmatisme interne " + eye.code + " : " + error).toStdString());
        store.reset();
        return {};
    }
    store = InternalAstigmatism(pair->cylinder, pair->axis);
    return *pair;
}

void add_echoes(QVariantMap& record, const calculation_engine::LensInputEcho& echo)
{
    record.insert("sphere_input", echo.sphere_input);
    record.insert("cylinder_input", echo.cylinder_input);
    record.insert("axis_input", echo.axis_input);
    record.insert("kflat", echo.kflat);
    record.insert("ksteep", echo.ksteep);
    record.insert("axis_flat", echo.axis_flat);
    record.insert("exc_flat", echo.exc_flat);
    record.insert("exc_steep", echo.exc_steep);
    record.insert("diam_corneen", echo.diam_corneen);
}

// Stores the record the eye's result becomes: the formula's values, the
// inputs they came from and the Zo the eye's choice asks for.
std::optional<LensResult> stored_record(VYRNCalculator& w, const Eye& eye, const std::optional<QVariantMap>& results,
                                        const EyeInputs& inputs)
{
    if (!results || results->isEmpty()) return std::nullopt;
    LensResult record = *results;
    try {
        // echo_inputs runs before add_echoes inserts anything, so when it throws the record has
        // none of the echoes and the lens is still stored.
        add_echoes(record, calculation_engine::echo_inputs(eye.title, inputs));
    } catch (const std::exception& e) {
        logger()->error((" Erreur enrichissement " + eye.code + ": " + e.what()).toStdString());
    }
    // Inserted last, so the eye's current choice replaces a Zo already in the map; without the
    // selector the map is left as it is.
    if (auto* combo = w.field_as<QComboBox>(eye.title + "_" + calculation_engine::field::zo_combo))
        record.insert("Zo", calculation_engine::zo_from_selection(combo->currentText()));
    return record;
}

void update_results_title(VYRNCalculator& w)
{
    if (!w.results_title_label) return;
    const QString name = w.name_input ? w.name_input->text().trimmed() : QString();
    const QString language = w.current_language.isEmpty() ? QStringLiteral("en") : w.current_language;
    const translations::Table& zh = translations::translations_zh();
    QString text;
    // Chinese keeps its heading and appends the name after a dash, where the other languages put
    // the name behind "Results for". An empty table falls through to those branches, and a missing
    // key shows the English text.
    if (language == "zh" && !zh.isEmpty()) {
        text = zh.value("Calculation Results", "Calculation Results");
        if (!name.isEmpty()) text += QString::fromUtf8(" – ") + name;
    } else if (!name.isEmpty()) {
        text = translate_text("Results for") + " " + name;
    } else {
        text = translate_text(QString::fromUtf8("⚠️ No reference"));
    }
    w.results_title_label->setText(text);
}

// Fills all labels that carry the eye's object names, searched for on each call, so one value can
// stand in several places and a layout without one of them needs no special case. A missing P, M,
// S or diameter is shown as "--" here, not as the 0.0 the page fields use.
void update_eye_display(VYRNCalculator& w, const Eye& eye, const std::optional<QVariantMap>& results, double cyl,
                        int axis)
{
    const QStringList parameters = {"p", "m", "s", "t", "diameter", "zo"};
    auto labels_of = [&](const QString& parameter) {
        return w.findChildren<QLabel*>(eye.prefix + "_" + parameter + "_value");
    };
    if (!results || results->isEmpty()) {
        for (const QString& parameter : parameters)
            for (QLabel* label : labels_of(parameter)) label->setText("--");
        return;
    }
    const QVariantMap& r = *results;
    const std::pair<const char*, const char*> plain[] = {{"p", "P"}, {"m", "M"}, {"s", "S"}, {"diameter", "Diameter"}};
    for (const auto& [parameter, key] : plain) {
        for (QLabel* label : labels_of(parameter)) {
            label->setText(r.value(key, "--").toString());
            label->show();
        }
    }
    for (QLabel* label : labels_of("zo")) {
        label->setText(r.value("Zo", "6mm").toString());
        label->show();
    }
    const bool toric = has_toric_t(r) && r.value("T").toString() != "0.00";
    for (QLabel* label : labels_of("t")) {
        label->setText(toric ? r.value("T").toString() : QStringLiteral("--"));
        label->setVisible(toric);
        // The caption is recognised by its text, so it must read exactly "T:" to be hidden along
        // with the value. Only direct children of the value's parent are searched, which leaves
        // captions nested deeper alone.
        if (QWidget* parent = label->parentWidget()) {
            for (QLabel* name : parent->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
                if (name->text() == "T:") name->setVisible(toric);
        }
    }

    if (auto* title = w.findChild<QLabel*>(eye.prefix + "_card_title"))
        title->setText(translate_text(eye.title) + "\n" + lens_labels::designation(r, eye.code));
    if (auto* chip = w.findChild<QLabel*>(eye.prefix + "_astigmatisme_label")) {
        const ast_interne::InternalAstigmatism pair{cyl, axis};
        chip->setText(astigmatism_text(pair));
        chip->setVisible(ast_interne::is_shown(pair));
    }
}

}  // namespace

bool update_result_display(VYRNCalculator& window, const std::optional<QVariantMap>& od_results,
                           const std::optional<QVariantMap>& os_results, double cyl_od, int axis_od, double cyl_os,
                           int axis_os)
{
    update_eye_display(window, kRight, od_results, cyl_od, axis_od);
    update_eye_display(window, kLeft, os_results, cyl_os, axis_os);
    QToolTip::showText(QCursor::pos(), QString::fromUtf8("✓ Lens parameters calculated successfully"), &window,
                       window.rect(), 2000);
    // A picture that cannot be drawn does not undo the calculation: the labels and the tooltip are
    // already up, the failure is logged as a warning and the function still returns true.
    try {
        generate_and_display_fluo_images(window);
    } catch (const std::exception& e) {
        logger()->warn((" Erreur génération automatique fluo: " + QString::fromUtf8(e.what())).toStdString());
    }
    return true;
}

bool handle_calculate(VYRNCalculator& w)
{
    // Read once, before anything is shown or changed: the same copies serve the checks, the
    // astigmatism, the echoes and the stored inputs, so these agree with each other.
    const EyeInputs od_in = w.read_eye_inputs(kRight.title);
    const EyeInputs os_in = w.read_eye_inputs(kLeft.title);

    const eye_data_validator::EyeSelection selection = eye_data_validator::select_eyes_for_calculation(od_in, os_in);
    if (selection.refusal) {
        const auto tr = [](const QString& text) { return translate_text(text); };
        dialog_seam::warning(&w, translate_text(selection.refusal->title), selection.refusal->text(tr));
        return false;
    }

    struct Outcome {
        std::optional<QVariantMap> results;  // nothing: not computed
        ast_interne::InternalAstigmatism pair;
    };
    // An eye that is not active skips the formula and keeps `results` as nothing. The store is
    // either set from this run or reset, so an old astigmatism does not outlive the lens it
    // belonged to.
    auto run_eye = [&](const Eye& eye, const EyeInputs& inputs, std::optional<InternalAstigmatism>& store) {
        Outcome out;
        const bool active = selection.active_eyes.contains(eye.code);
        if (active) out.results = eye.code == "OD" ? w.calculate_lens_od() : w.calculate_lens_os();
        if (active && !out.results->isEmpty()) out.pair = internal_astigmatism(w, eye, inputs, store);
        else store.reset();
        return out;
    };

    const Outcome od = run_eye(kRight, od_in, w.astigmatisme_interne_od);
    write_page_fields(w, kRight, od.results, od.pair);
    const Outcome os = run_eye(kLeft, os_in, w.astigmatisme_interne_os);
    if (os.results && !os.results->isEmpty()) write_page_fields(w, kLeft, os.results, os.pair);

    const bool od_ok = od.results && !od.results->isEmpty();
    const bool os_ok = os.results && !os.results->isEmpty();
    if (od_ok)
        w.safe_set_dynamic_label("od", has_toric_t(*od.results) ? "Right Eye (OD) - VYR Night T"
                                                                : "Right Eye (OD) - VYR Night");
    if (os_ok)
        w.safe_set_dynamic_label("os", has_toric_t(*os.results) ? "Left Eye (OS) - VYR Night T"
                                                                : "Left Eye (OS) - VYR Night");

    if (!od_ok && !os_ok) {
        dialog_seam::warning(&w, translate_text("No Results"),
                             translate_text("Unable to calculate lens parameters. Please check input values."));
        return false;
    }

    // Both eyes are assigned, so an eye left out this time loses its earlier lens: with only OD
    // active, last_result_os and result_inputs_os become nothing. This must come before
    // update_result_display, whose pictures use the stored results.
    w.last_result_od = stored_record(w, kRight, od.results, od_in);
    w.last_result_os = stored_record(w, kLeft, os.results, os_in);
    w.result_inputs_od = w.last_result_od ? std::optional<EyeInputs>(od_in) : std::nullopt;
    w.result_inputs_os = w.last_result_os ? std::optional<EyeInputs>(os_in) : std::nullopt;

    update_result_display(w, od.results, os.results, od.pair.cylinder, od.pair.axis, os.pair.cylinder,
                          os.pair.axis);
    update_results_title(w);
    return true;
}

}  // namespace calcul_handler
