/*
 * Finds input widgets by eye and field name, and reads, writes or resets their values according to
 * the widget's type. Names given by callers are first normalized, so several spellings reach the
 * same entry. Entries sit in one list per eye, in the order they were registered, and a widget has
 * to be registered before it can be found; until then lookups give null and reads give the
 * caller's default. widget_registry() holds the one shared instance, to which the
 * widget_registry_ops functions forward.
 */
#include "ui/main_window/widget_registry.h"

#include "utils/logger_config.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVariant>
#include <cmath>

namespace {
const logger_config::ModuleLogger logger("core.widget_registry", logger_config::ModuleLogger::Plain);
}  // namespace

// Matched exactly, letter case included: "K steep" becomes "ksteep", but "K Steep" is not listed
// and becomes "k_steep" through the fallback in normalize_field.
const std::vector<std::pair<QString, QString>>& WidgetRegistry::FIELD_ALIASES()
{
    static const std::vector<std::pair<QString, QString>> aliases = {
        {"KFlat", "kflat"},         {"K steep", "ksteep"},
        {"Axis flat", "axis_flat"}, {"Exc Flat", "exc_flat"},
        {"Exc steep", "exc_steep"}, {QString::fromUtf8("Corneal ø 30°"), "corneal_diameter"},
        {"sphere", "sphere"},       {"cylinder", "cylinder"},
        {"axis", "axis"},           {"Zo_combo", "zo_combo"},
    };
    return aliases;
}

const QMap<QString, QString>& WidgetRegistry::EYE_ALIASES()
{
    static const QMap<QString, QString> aliases = {
        {"Right Eye (OD)", "OD"}, {"Left Eye (OS)", "OS"}, {"OD", "OD"},
        {"OS", "OS"},             {"od", "OD"},            {"os", "OS"},
    };
    return aliases;
}

QString WidgetRegistry::normalize_eye(const QString& eye)
{
    const auto it = EYE_ALIASES().constFind(eye);
    // An unlisted eye is only upper-cased, so "Od" still becomes "OD", while "left" becomes "LEFT"
    // and is turned away by the callers' checks.
    return it != EYE_ALIASES().constEnd() ? *it : eye.toUpper();
}

QString WidgetRegistry::normalize_field(const QString& field)
{
    for (const auto& [suffix, name] : FIELD_ALIASES())
        if (suffix == field) return name;
    return field.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
}

// Gives the left eye's list for every code other than "OD", so the caller must have checked the
// code first, as register_widget does. The const overload returns null for an unknown code
// instead.
std::vector<WidgetRegistry::Entry>& WidgetRegistry::eye_fields(const QString& code)
{
    return code == QLatin1String("OD") ? od_ : os_;
}

const std::vector<WidgetRegistry::Entry>* WidgetRegistry::eye_fields(const QString& code) const
{
    if (code == QLatin1String("OD")) return &od_;
    if (code == QLatin1String("OS")) return &os_;
    return nullptr;
}

bool WidgetRegistry::register_widget(const QString& eye, const QString& field, QWidget* widget)
{
    const QString code = normalize_eye(eye);
    if (code != QLatin1String("OD") && code != QLatin1String("OS")) {
        logger()->error(QString::fromUtf8("Œil invalide: %1").arg(eye).toStdString());
        return false;
    }
    const QString name = normalize_field(field);
    auto& fields = eye_fields(code);
    for (auto& e : fields) {
        // Registering a field again replaces its widget and keeps its place in the list, so a
        // rebuilt form leaves no duplicates.
        if (e.field == name) {
            e.widget = widget;
            return true;
        }
    }
    fields.push_back({name, widget});
    return true;
}

QWidget* WidgetRegistry::get(const QString& eye, const QString& field) const
{
    const auto* fields = eye_fields(normalize_eye(eye));
    if (!fields) return nullptr;
    const QString name = normalize_field(field);
    for (const auto& e : *fields)
        if (e.field == name) return e.widget.data();
    return nullptr;
}

// The type of the result follows the widget: double, int, or text, which is trimmed for a line
// edit only. A null widget or an unsupported type gives the default.
QVariant WidgetRegistry::read_widget(const QWidget* w, const QVariant& default_value)
{
    if (!w) return default_value;
    if (auto* d = qobject_cast<const QDoubleSpinBox*>(w)) return d->value();
    if (auto* i = qobject_cast<const QSpinBox*>(w)) return i->value();
    if (auto* l = qobject_cast<const QLineEdit*>(w)) return l->text().trimmed();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    if (auto* lb = qobject_cast<const QLabel*>(w)) return lb->text();
    return default_value;
}

QVariant WidgetRegistry::get_value(const QString& eye, const QString& field, const QVariant& default_value) const
{
    QWidget* w = get(eye, field);
    return w ? read_widget(w, default_value) : default_value;
}

// Only the two number boxes can fail, and they then write through error without testing it, so it
// must not be null. A widget of an unsupported type is left alone and still counts as success.
bool WidgetRegistry::write_widget(QWidget* w, const QVariant& value, QString* error)
{
    if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) {
        bool ok = false;
        // Text is trimmed and read with a decimal point whatever the locale: " 1.25 " gives 1.25,
        // while "1,25" fails. The box then rounds to its decimals and keeps the value within its
        // range.
        const double v = value.type() == QVariant::String ? value.toString().trimmed().toDouble(&ok) : value.toDouble(&ok);
        if (!ok) {
            *error = QStringLiteral("could not convert '%1' to float").arg(value.toString());
            return false;
        }
        d->setValue(v);
        return true;
    }
    if (auto* i = qobject_cast<QSpinBox*>(w)) {
        bool ok = false;
        int v = 0;
        // Text must be a whole number, so "3.7" is refused, but a numeric 3.7 is cut to 3 and -3.7
        // to -3.
        if (value.type() == QVariant::String) {
            v = value.toString().trimmed().toInt(&ok);
        } else {
            const double d = value.toDouble(&ok);
            // Infinity and NaN are refused here because converting them to int is undefined.
            ok = ok && std::isfinite(d);
            v = ok ? static_cast<int>(std::trunc(d)) : 0;
        }
        if (!ok) {
            *error = QStringLiteral("invalid literal for int(): '%1'").arg(value.toString());
            return false;
        }
        i->setValue(v);
        return true;
    }
    if (auto* l = qobject_cast<QLineEdit*>(w)) {
        l->setText(value.toString());
        return true;
    }
    if (auto* lb = qobject_cast<QLabel*>(w)) {
        lb->setText(value.toString());
        return true;
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        const int idx = c->findText(value.toString(), Qt::MatchExactly);
        // A text that is not among the items leaves the selection as it was, and the write still
        // reports success.
        if (idx >= 0) c->setCurrentIndex(idx);
        return true;
    }
    return true;
}

bool WidgetRegistry::set_value(const QString& eye, const QString& field, const QVariant& value)
{
    QWidget* w = get(eye, field);
    // False can mean that no widget was found or that the value did not convert; only the second
    // case is logged.
    if (!w) return false;
    QString error;
    if (!write_widget(w, value, &error)) {
        logger()->error(QStringLiteral("Erreur set_value %1.%2: %3").arg(eye, field, error).toStdString());
        return false;
    }
    return true;
}

std::vector<std::pair<QString, QVariant>> WidgetRegistry::get_eye_data(const QString& eye) const
{
    std::vector<std::pair<QString, QVariant>> out;
    const auto* fields = eye_fields(normalize_eye(eye));
    if (!fields) return out;
    // A field whose widget pointer is null stays in the result with an invalid value, so the list
    // keeps its length and order.
    for (const auto& e : *fields) out.emplace_back(e.field, read_widget(e.widget.data(), QVariant()));
    return out;
}

QMap<QString, std::vector<std::pair<QString, QVariant>>> WidgetRegistry::get_all_data() const
{
    return {{"OD", get_eye_data("OD")}, {"OS", get_eye_data("OS")}};
}

// Zero is subject to the box's range: a spin box with a minimum of 5 goes to 5. A combo box
// returns to its first item, or is left alone when it has none.
void WidgetRegistry::reset_widget(QWidget* w)
{
    if (!w) return;
    if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) d->setValue(0);
    else if (auto* i = qobject_cast<QSpinBox*>(w)) i->setValue(0);
    else if (auto* l = qobject_cast<QLineEdit*>(w)) l->clear();
    else if (auto* lb = qobject_cast<QLabel*>(w)) lb->clear();
    else if (auto* c = qobject_cast<QComboBox*>(w)) { if (c->count() > 0) c->setCurrentIndex(0); }
}

void WidgetRegistry::clear_eye(const QString& eye)
{
    // as_const selects the overload that returns null for an unknown eye. The other one would hand
    // back the left eye's list, and a mistyped eye would clear it.
    const auto* fields = std::as_const(*this).eye_fields(normalize_eye(eye));
    if (!fields) return;
    for (const auto& e : *fields) reset_widget(e.widget.data());
}

void WidgetRegistry::clear_all()
{
    clear_eye("OD");
    clear_eye("OS");
}

// The diameter must have text, but for sphere and kflat only a readable widget is needed: a spin
// box at 0 gives a valid value and passes.
bool WidgetRegistry::is_eye_valid(const QString& eye) const
{
    const QVariant diameter = get_value(eye, "corneal_diameter", QString());
    const QVariant sphere = get_value(eye, "sphere");
    const QVariant kflat = get_value(eye, "kflat");
    return !diameter.toString().isEmpty() && sphere.isValid() && kflat.isValid();
}

QWidget* WidgetRegistry::get_legacy(const QString& legacy_key) const
{
    // Only the first underscore separates, so "od_axis_flat" splits into "od" and "axis_flat". A
    // key without an underscore gives null.
    const int cut = legacy_key.indexOf(QLatin1Char('_'));
    if (cut < 0) return nullptr;
    return get(legacy_key.left(cut), legacy_key.mid(cut + 1));
}

QVariant WidgetRegistry::get_legacy_value(const QString& legacy_key, const QVariant& default_value) const
{
    QWidget* w = get_legacy(legacy_key);
    return w ? read_widget(w, default_value) : default_value;
}

WidgetRegistry& widget_registry()
{
    // Created on first use and never deleted, so it can still be reached while other static
    // objects are being destroyed at exit.
    static WidgetRegistry* instance = new WidgetRegistry;
    return *instance;
}

namespace widget_registry_ops {
QWidget* get_widget(const QString& eye, const QString& field) { return widget_registry().get(eye, field); }
QVariant get_value(const QString& eye, const QString& field, const QVariant& d)
{
    return widget_registry().get_value(eye, field, d);
}
bool set_value(const QString& eye, const QString& field, const QVariant& v)
{
    return widget_registry().set_value(eye, field, v);
}
std::vector<std::pair<QString, QVariant>> get_eye_data(const QString& eye)
{
    return widget_registry().get_eye_data(eye);
}
bool is_eye_valid(const QString& eye) { return widget_registry().is_eye_valid(eye); }
}  // namespace widget_registry_ops
