#pragma once
// One eye's lens beside that eye's topography preview: the parameters of the
// last calculation, the lens designation, the internal-astigmatism chip and
// the values that the formula brought into range.

#include "core/calculation_engine.h"

#include <QFrame>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QWidget;

class ResultCard : public QFrame {
    Q_OBJECT
public:
    // Parameter names, in display order.
    static const QStringList& parameters();

    explicit ResultCard(const QString& eye = QStringLiteral("OD"), QWidget* parent = nullptr);

    // Fills the card from a LensResult and the eye's internal astigmatism,
    // and shows it. An empty record changes nothing.
    void update_values(const calculation_engine::LensResult& results, double cyl_int = 0.0, int axis_int = 0);
    void update_values(const QVariantMap& results, double cyl_int = 0.0, int axis_int = 0);
    // Defaults back, chip and range notes hidden, card hidden. The title and
    // the T row's visibility stay as they are.
    void clear_values();
    void show_t_parameter(bool visible);
    // Its texts again in the interface language (after a change of language).
    void retranslate();
    // A result computed from other values than the eye's fields now hold:
    // a notice above the dimmed values until the next calculation.
    void set_outdated(bool outdated);
    bool is_outdated() const;

    const QString& eye() const { return eye_; }
    // The value field of a parameter ("P" ... "Zo"): a QDoubleSpinBox, or the
    // QComboBox for Zo. The fields only display the computed record: saving,
    // sending and copying use the stored results, so they accept no edits.
    QWidget* value_field(const QString& parameter) const { return value_fields_.value(parameter); }
    QLabel* title_label() const { return title_; }
    QLabel* badge_label() const { return badge_; }
    QLabel* astigmatism_label() const { return chip_; }
    QLabel* warning_label() const { return warnings_; }
    QLabel* summary_label() const { return summary_; }
    QLabel* outdated_label() const { return outdated_; }

private:
    QDoubleSpinBox* spin(const QString& parameter) const;
    QComboBox* zo_combo() const;
    void set_number(const QString& parameter, const QVariant& value, double step);
    void set_zo(const QVariant& value);
    void style_chip(bool alert);

    QString eye_;
    QMap<QString, QWidget*> value_fields_;
    QMap<QString, QLabel*> name_labels_;
    // What the chip and the range notes show, kept to relabel them.
    double cyl_int_ = 0.0;
    int axis_int_ = 0;
    QStringList notes_;
    QLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* chip_ = nullptr;
    QLabel* warnings_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* outdated_ = nullptr;
    QWidget* values_block_ = nullptr;
};
