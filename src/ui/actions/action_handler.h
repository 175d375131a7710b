#pragma once
// Dispatcher of the four result actions of the main window (save, send,
// copy, PDF). The actions themselves are not in this build yet: each handler
// says so.

#include <QObject>
#include <QPointer>

class VYRNCalculator;

class ActionHandler : public QObject {
    Q_OBJECT
public:
    explicit ActionHandler(VYRNCalculator* window);

    void handle_save_action();
    void handle_send_action();
    void handle_copy_action();
    void handle_pdf_action();

private:
    QPointer<VYRNCalculator> window_;
};
