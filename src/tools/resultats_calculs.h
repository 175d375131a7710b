#pragma once
// The classic result page: one card per eye with the lens parameters, the
// internal-astigmatism chip and the Save / Send / Export PDF / Copy bar.
// The main window keeps the page's widgets (ResultPageWidgets) and lets the
// calculate flow, its clear and its translation reach them; the page reads
// and runs the window through ResultPageHost (logic/fitting_view.h).

#include "logic/fitting_view.h"
#include "ui/theme.h"

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class QAbstractSpinBox;
class QComboBox;
class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

// A frame painted as a rounded rectangle with a vertical gradient.
class GradientCard : public QFrame {
    Q_OBJECT
public:
    GradientCard(const QColor& start_color, const QColor& end_color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor start_color_;
    QColor end_color_;
};

// Push button of the result bar, "primary" or "secondary", lifted by one
// pixel under the pointer.
class ProfessionalButton : public QPushButton {
    Q_OBJECT
public:
    explicit ProfessionalButton(const QString& text, const QString& button_type = QStringLiteral("secondary"),
                                QWidget* parent = nullptr);

    const QString& button_type() const { return button_type_; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void move_by(int dy);

    QString button_type_;
    QPropertyAnimation* animation_ = nullptr;
};

// A labelled value: a decimal spin box (numeric, decimals > 0), an integer
// spin box (numeric, decimals 0) or a line edit.
class ParameterField : public QFrame {
    Q_OBJECT
public:
    ParameterField(const QString& label, const QString& value = QString(),
                   const QString& color = QString::fromLatin1(theme::kResultFieldDefault), bool is_numeric = true,
                   int decimals = 2, std::optional<double> min_val = std::nullopt,
                   std::optional<double> max_val = std::nullopt, std::optional<double> step = std::nullopt,
                   QWidget* parent = nullptr);

    // Decimal: shortest form with at least one decimal ("43.0"); integer:
    // the whole number; line edit: its text.
    QString value() const;
    // A spin box takes the value as a number (0 when it does not convert).
    void setValue(const QString& value);
    void setValue(double value);

    QWidget* input() const { return input_; }
    QLabel* label() const { return label_; }

private:
    QWidget* input_ = nullptr;
    QLabel* label_ = nullptr;
};

// "Zo:" and a choice of "5mm" and "6mm".
class ZoField : public QFrame {
    Q_OBJECT
public:
    explicit ZoField(const QString& color = QString::fromLatin1(theme::kResultFieldDefault), QWidget* parent = nullptr);

    QString value() const;
    // Selects the item with that text; an unknown text leaves the selection.
    void setValue(const QString& value);

    QComboBox* combo() const { return combo_; }

private:
    QComboBox* combo_ = nullptr;
};

// The page's widgets as the main window keeps them. A widget that the
// window's clear deletes reads as null from then on.
struct ResultPageWidgets {
    QPointer<ParameterField> od_p_field, od_m_field, od_s_field, od_t_field, od_diameter_field;
    QPointer<ZoField> od_zo_field;
    QPointer<QLabel> od_dynamic_label, od_astigmatisme_label;
    QPointer<QVBoxLayout> result_layout_od;

    QPointer<ParameterField> os_p_field, os_m_field, os_s_field, os_t_field, os_diameter_field;
    QPointer<ZoField> os_zo_field;
    QPointer<QLabel> os_dynamic_label, os_astigmatisme_label;
    QPointer<QVBoxLayout> result_layout_os;

    QPointer<QLabel> results_title_label;
    QPointer<ProfessionalButton> save_btn, send_btn, print_btn, copy_btn;
};

namespace resultats_calculs {

// Builds the page (initial values from the host's last results and Zo
// choices), fills `widgets` and wires the four buttons to the host.
QScrollArea* build_result_page(ResultPageHost& host, ResultPageWidgets& widgets, QWidget* parent = nullptr);

// Before a save or a send: a missing lens becomes an empty one, and each
// eye that has a Zo choice gets Zo "5mm" when its text holds "5", else "6mm".
// The page's fields are not read. Never fails towards the caller.
void update_result_values(ResultPageHost& host);

}  // namespace resultats_calculs
