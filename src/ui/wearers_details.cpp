/*
 * Builds the dialog once, in the constructor: two labels and a Close button in one column, filled
 * from the two arguments. The labels and the button have the dialog as parent, so Qt deletes them
 * with it.
 */
#include "ui/wearers_details.h"

#include "core/translation_manager.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wearers_details {

WearerDetailsDialog::WearerDetailsDialog(qint64 wearer_id, const QString& wearer_ref, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("wearer_details_dialog"));
    setWindowTitle(core::translate_text(QStringLiteral("Wearer Details")));
    // A starting size, not a limit: the window can be enlarged for a long reference.
    resize(350, 180);

    auto* layout = new QVBoxLayout(this);
    reference_ = new QLabel(core::translate_text(QStringLiteral("Reference")) + QStringLiteral(": ") + wearer_ref, this);
    // A stored reference is shown as typed, never read as markup.
    reference_->setTextFormat(Qt::PlainText);
    reference_->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    layout->addWidget(reference_);
    // Plain decimal: no locale grouping.
    id_ = new QLabel(core::translate_text(QStringLiteral("Unique ID")) + QStringLiteral(": ") +
                         QString::number(wearer_id),
                     this);
    id_->setTextFormat(Qt::PlainText);
    id_->setStyleSheet(QStringLiteral("font-size: 16px;"));
    layout->addWidget(id_);
    close_ = new QPushButton(core::translate_text(QStringLiteral("Close")), this);
    // accept() ends the dialog, so exec() returns Accepted after Close and Rejected after Escape.
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close_);
}

}  // namespace wearers_details
