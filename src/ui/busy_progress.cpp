/*
 * Keeps the dialog up until finish() sets finished_: reject() and closeEvent() both test that
 * flag, so it must be set before close() is called. The range of 0 to 0 makes the bar show
 * activity without a percentage.
 */
#include "ui/busy_progress.h"

#include <QCloseEvent>

BusyProgress::BusyProgress(QWidget* parent, const QString& title, const QString& text)
    : QProgressDialog(text, QString(), 0, 0, parent)
{
    setWindowTitle(title);
    setCancelButton(nullptr);
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setMinimumDuration(0);
    setAutoClose(false);
    setAutoReset(false);
    setStyleSheet("background-color: white;");
    setMinimumWidth(400);
}

void BusyProgress::finish()
{
    finished_ = true;
    close();
}

// Escape ends up here.
void BusyProgress::reject()
{
    if (finished_) QProgressDialog::reject();
}

void BusyProgress::closeEvent(QCloseEvent* event)
{
    if (!finished_) {
        event->ignore();
        return;
    }
    QProgressDialog::closeEvent(event);
}
