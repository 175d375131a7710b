#pragma once
// The small dialog of one wearer: reference and unique id, one Close button.
// It reads nothing itself; the wearer browser hands it both values.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace wearers_details {

class WearerDetailsDialog : public QDialog {
    Q_OBJECT
public:
    WearerDetailsDialog(qint64 wearer_id, const QString& wearer_ref, QWidget* parent = nullptr);

    QLabel* reference_label() const { return reference_; }
    QLabel* id_label() const { return id_; }
    QPushButton* close_button() const { return close_; }

private:
    QLabel* reference_ = nullptr;
    QLabel* id_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace wearers_details
