/*
 * Writes imported records into the window's eye input widgets and turns loosely typed values into
 * numbers. The fillers walk records or key and value pairs, join the eye title and a suffix into a
 * field name, and leave the conversion to set_field, which chooses it by widget type. A value that
 * a widget cannot take raises an exception; it is caught per field and reported through say, so
 * the remaining fields are still filled. Two number readers coexist: number_of throws on
 * unreadable input, while safe_float_conversion answers with a default.
 */
#include "ui/main_window/file_handlers.h"
#include "utils/json_file.h"
#include "utils/progress_lines.h"

#include "ui/main_window/calculator.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace file_handlers {
namespace {

using json_file::Json;
using KeyTable = std::vector<std::pair<const char*, const char*>>;

using progress_lines::say;

// The number a spin box takes; throws when the value has none.
double number_of(const Json& value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
        throw std::invalid_argument("could not convert string to float: '" + value.get<std::string>() + "'");
    }
    // Null, arrays and objects end here. fill_by_table skips nulls beforehand, but the other
    // fillers let them through.
    throw std::invalid_argument("value is not a number: " + value.dump());
}

// Gives the text for line edits and combo boxes. A value that is neither text nor null appears as
// its JSON form, so 7.5 becomes "7.5" and true becomes "true".
QString text_of(const Json& value)
{
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("None");
    return QString::fromStdString(value.dump());
}

// Sets one field from a value; false when the window lacks the field.
// Throws for a value the field cannot take (the field keeps its value).
bool set_field(const VYRNCalculator& window, const QString& eye_title, const QString& suffix, const Json& value)
{
    QWidget* widget = window.field(eye_title + "_" + suffix);
    if (!widget) return false;
    if (auto* box = qobject_cast<QDoubleSpinBox*>(widget)) {
        // The spin box itself limits the number to its range and rounds it to its decimals, so the
        // stored value can differ from the record's.
        box->setValue(number_of(value));
    } else if (auto* whole = qobject_cast<QSpinBox*>(widget)) {
        // lround rounds halves away from zero: 42.5 becomes 43, where a plain cast would cut it to
        // 42.
        whole->setValue(static_cast<int>(std::lround(number_of(value))));
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text_of(value));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const int index = combo->findText(text_of(value));
        // findText gives -1 when no entry matches. Throwing before setCurrentIndex keeps the
        // present choice, since index -1 would clear it.
        if (index < 0) throw std::invalid_argument("unknown choice: " + text_of(value).toStdString());
        combo->setCurrentIndex(index);
    } else {
        return false;
    }
    return true;
}

// Fills every eye by a key table; null values leave their fields unchanged.
void fill_by_table(const EyeRecords& records, const VYRNCalculator& window, const KeyTable& table, const QString& error_prefix)
{
    // Pairs are applied in table order, so when two keys of a record lead to the same suffix, the
    // later table entry wins.
    for (const auto& [code, record] : records) {
        if (!record.is_object()) continue;
        const QString title = calculation_engine::eye_title(code);
        for (const auto& [key, suffix] : table) {
            const auto it = record.find(key);
            if (it == record.end() || it->is_null()) continue;
            // The try surrounds one field only, so an unreadable value costs that field and not
            // the rest of the eye.
            try {
                set_field(window, title, QString::fromUtf8(suffix), *it);
            } catch (const std::exception& e) {
                say(error_prefix + title + " " + QString::fromUtf8(key) + ": " + QString::fromUtf8(e.what()));
            }
        }
    }
}

}  // namespace

double safe_float_conversion(const QVariant& value, double default_value)
{
    if (!value.isValid() || value.isNull()) return default_value;
    // The cast to QMetaType::Type is needed for the Float case, which QVariant::Type does not
    // list.
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString: {
        // "7,85" becomes "7.85" and is read as 7.85. A text with both signs, such as "1,234.5",
        // turns into "1.234.5", which is unreadable and gives the default.
        const QString text = value.toString().replace(QLatin1Char(','), QLatin1Char('.')).trimmed();
        if (text.isEmpty()) return default_value;
        bool ok = false;
        const double d = text.toDouble(&ok);
        return ok ? d : default_value;
    }
    default:
        return default_value;
    }
}

double safe_float_conversion(const json_file::Json& value, double default_value)
{
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    // Text goes through the QVariant overload so that both overloads share one rule for commas,
    // blanks and defaults.
    if (value.is_string()) return safe_float_conversion(QVariant(QString::fromStdString(value.get<std::string>())), default_value);
    return default_value;
}

}  // namespace file_handlers

using file_handlers::EyeRecords;

// The keys of values serve directly as field suffixes, without a table. Nulls are not skipped: a
// line edit then shows "None", and a spin box keeps its value while the error is reported.
void VYRNCalculator::fill_eye_fields(const QString& eye_title, const json_file::Json& values)
{
    using namespace file_handlers;
    const VYRNCalculator& window = *this;
    if (!values.is_object()) return;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        try {
            set_field(window, eye_title, key, it.value());
        } catch (const std::exception& e) {
            say("Erreur de remplissage pour " + key + " (" + eye_title + ") : " + QString::fromUtf8(e.what()));
        }
    }
}

void VYRNCalculator::fill_fields_from_myah_auto(const EyeRecords& records)
{
    using namespace file_handlers;
    // Both spellings of the steep K key are accepted. If a record holds both, "K steep" comes
    // later and decides.
    static const KeyTable table{{"KFlat", "KFlat"},
                                {"KSteep", "K steep"},
                                {"K steep", "K steep"},
                                {"ExcFlat", "Exc Flat"},
                                {"ExcSteep", "Exc steep"}};
    fill_by_table(records, *this, table, "[MYAH] Erreur auto-remplissage ");
    say("[MYAH] Champs auto-remplis depuis MYAH (auto)");
}

void VYRNCalculator::fill_fields_from_xref_auto(const EyeRecords& records)
{
    using namespace file_handlers;
    // This table is applied before the second one, so a non-null "ExcFlat" replaces what "Exc
    // Flat" wrote, and "Diam" replaces "Diameter".
    static const KeyTable first{{"KFlat", "KFlat"},         {"K steep", "K steep"},
                                {"Exc Flat", "Exc Flat"},   {"Exc steep", "Exc steep"},
                                {"Axis flat", "Axis flat"}, {"Axis steep", "Axis steep"},
                                {"Corneal ø 30°", "Corneal ø 30°"}, {"Diameter", "Corneal ø 30°"}};
    static const KeyTable second{{"ExcFlat", "Exc Flat"},
                                 {"ExcSteep", "Exc steep"},
                                 {"Diam", "Corneal ø 30°"},
                                 {"AxisFlat", "Axis flat"},
                                 {"AxisSteep", "Axis steep"}};
    // "OD" sorts first, so the left eye wins in the merged record.
    Json merged = Json::object();
    // update overwrites keys that are already present, even with null: a null "Nom" in the "OS"
    // record hides the one from "OD".
    for (const auto& [code, record] : records)
        if (record.is_object()) merged.update(record);
    // The name is filled only while its input is empty, so an entered name is kept. "Reference" is
    // preferred, and "Nom" is used when it is absent or null.
    if (ui_.name_input && ui_.name_input->text().isEmpty()) {
        for (const char* key : {"Reference", "Nom"}) {
            const auto it = merged.find(key);
            if (it != merged.end() && !it->is_null()) {
                set_wearer_name(text_of(*it));
                break;
            }
        }
    }
    const QString prefix = "[XREF] Erreur auto-remplissage ";
    fill_by_table(records, *this, first, prefix);
    fill_by_table(records, *this, second, prefix);
    say("[XREF] Champs auto-remplis depuis XREF (auto)");
}

// Unlike fill_by_table, this loop passes nulls on to set_field, so a null reaches a line edit as
// "None" and is reported as an error for a spin box.
void VYRNCalculator::fill_fields_from_xref(const EyeRecords& records)
{
    using namespace file_handlers;
    static const KeyTable table{{"KFlat", "KFlat"},       {"KSteep", "K steep"},     {"ExcFlat", "Exc Flat"},
                                {"ExcSteep", "Exc steep"}, {"AxisFlat", "Axis flat"}, {"AxisSteep", "Axis steep"},
                                {"Diameter", "Corneal ø 30°"}};
    // The outer try covers what lies outside the per-field one, such as the title lookup. An
    // exception there ends the whole fill and skips the closing message.
    try {
        for (const auto& [code, record] : records) {
            if (!record.is_object()) continue;
            const QString title = calculation_engine::eye_title(code);
            for (const auto& [key, suffix] : table) {
                const auto it = record.find(key);
                if (it == record.end()) continue;
                try {
                    set_field(*this, title, QString::fromUtf8(suffix), *it);
                } catch (const std::exception& e) {
                    say("[XREF] Erreur remplissage " + title + " " + QString::fromUtf8(key) + ": " +
                               QString::fromUtf8(e.what()));
                }
            }
        }
        say("[XREF] Champs remplis depuis XREF");
    } catch (const std::exception& e) {
        say(QString::fromUtf8("[XREF] Erreur générale: ") + QString::fromUtf8(e.what()));
    }
}
