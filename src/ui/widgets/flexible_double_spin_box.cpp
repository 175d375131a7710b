/*
 * Lets a decimal spin box look empty and take a comma. Typed text goes through validate and
 * valueFromText, which turn commas into points; numbers go out through textFromValue, which
 * returns no text for the minimum or the optional empty value, so the placeholder shows.
 */
#include "ui/widgets/flexible_double_spin_box.h"

#include <QLineEdit>
#include <QLocale>
#include <cmath>

namespace {
bool same(double a, double b) { return std::fabs(a - b) < 1e-9; }
}

FlexibleDoubleSpinBox::FlexibleDoubleSpinBox(const QString& placeholder, QWidget* parent) : QDoubleSpinBox(parent)
{
    // With the C locale the decimal sign is a point on every system, which the comma replacement
    // relies on.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    setLocale(c);
    lineEdit()->setPlaceholderText(placeholder);
}

void FlexibleDoubleSpinBox::setPlaceholder(const QString& text) { lineEdit()->setPlaceholderText(text); }

void FlexibleDoubleSpinBox::setEmptyValue(double value)
{
    empty_value_ = value;
    // Re-render the current value with the new rule.
    lineEdit()->setText(textFromValue(this->value()));
}

QValidator::State FlexibleDoubleSpinBox::validate(QString& text, int& pos) const
{
    // Intermediate, not Invalid, so the user can clear the field while typing.
    if (text.trimmed().isEmpty()) return QValidator::Intermediate;
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return QDoubleSpinBox::validate(text, pos);
}

double FlexibleDoubleSpinBox::valueFromText(const QString& text) const
{
    if (text.trimmed().isEmpty()) return minimum();
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return QDoubleSpinBox::valueFromText(t);
}

QString FlexibleDoubleSpinBox::textFromValue(double value) const
{
    if (same(value, minimum()) || (empty_value_ && same(value, *empty_value_))) return QString();
    return QDoubleSpinBox::textFromValue(value);
}
