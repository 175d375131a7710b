#pragma once
#include <QDoubleSpinBox>
#include <optional>

// Decimal box that takes a comma or a point and shows nothing while it
// holds its empty value (or its minimum), so untouched fields look empty.
class FlexibleDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit FlexibleDoubleSpinBox(const QString& placeholder = QStringLiteral("0.00"), QWidget* parent = nullptr);

    void setPlaceholder(const QString& text);
    void setEmptyValue(double value);
    std::optional<double> emptyValue() const { return empty_value_; }

    QValidator::State validate(QString& text, int& pos) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;

private:
    std::optional<double> empty_value_;
};
