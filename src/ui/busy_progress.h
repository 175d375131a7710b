#pragma once
// A busy bar for a step that runs off the GUI thread and cannot be
// cancelled (an order on its way): modal over its window, or over the whole
// program without one, so nothing there starts a second step meanwhile.
// Neither Escape nor the window's close button hides it; finish() does.

#include <QProgressDialog>

class BusyProgress : public QProgressDialog {
    Q_OBJECT
public:
    BusyProgress(QWidget* parent, const QString& title, const QString& text);

    // Closes it for good (once the step is over).
    void finish();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool finished_ = false;
};
