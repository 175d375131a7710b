#pragma once
// Ready-made widgets in the look of the history page: statistics header,
// statistic card, search bar, switch-style check box, turning loading arc,
// empty-state panel and a compact history card with a timeline dot.

#include "ui/theme.h"
#include "utils/translations.h"

#include <QFrame>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace history {

// The brand colour as these widgets take it by default: in capitals, as a
// stat card's border text carries it.
inline QString brand_colour_text() { return QString::fromLatin1(theme::kBrand).toUpper(); }

QFrame* create_statistics_header();
QFrame* create_stat_card(const QString& label, const QVariant& value,
                         const QString& color = brand_colour_text());
std::pair<QFrame*, QLineEdit*> create_modern_search_bar(const QString& placeholder = QStringLiteral("Search..."),
                                                        int width = 340);
std::pair<QFrame*, QCheckBox*> create_toggle_switch(const QString& label, bool checked = false);
QFrame* create_empty_state(const QString& message = QStringLiteral("No data available"),
                           const QString& icon = QString::fromUtf8("📭"));

// An arc of 120 degrees that turns counter-clockwise, 6 degrees every 16 ms,
// for as long as the widget exists.
class LoadingAnimation : public QWidget {
    Q_OBJECT
public:
    explicit LoadingAnimation(int diameter = 48, const QString& color = brand_colour_text(),
                              QWidget* parent = nullptr);

    int angle() const { return angle_; }
    int diameter() const { return diameter_; }
    const QString& color() const { return color_; }
    QTimer* timer() const { return timer_; }
    int radius() const { return diameter_ / 2 - 6; }
    // The square the arc is drawn on, centred in the widget.
    QRect arc_rect() const;

    // One timer step: the angle moves on 6 degrees (modulo 360) and the arc is repainted.
    void advance();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
    QString color_;
    int angle_ = 0;
    QTimer* timer_ = nullptr;
};

// Compact card of one history entry. data keys: "name", "date", "statut",
// "data" (the preformatted lens values). The buttons are left for the
// owning page to connect.
class ModernHistoryCard : public QFrame {
    Q_OBJECT
public:
    explicit ModernHistoryCard(const QVariantMap& entry, QWidget* parent = nullptr);

    const translations::Table& table() const { return table_; }
    QLabel* name_label() const { return name_; }
    QLabel* date_label() const { return date_; }
    QLabel* status_label() const { return status_; }
    QLabel* data_label() const { return data_; }
    QPushButton* pdf_button() const { return pdf_; }
    QPushButton* delete_button() const { return delete_; }
    // Null unless the entry is "saved".
    QPushButton* send_button() const { return send_; }

private:
    QString text(const QString& key) const;

    translations::Table table_;
    QLabel* name_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* data_ = nullptr;
    QPushButton* pdf_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* send_ = nullptr;
};

}  // namespace history
