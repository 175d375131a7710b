#pragma once
// Dispatcher of the four result actions of the main window (save, send,
// copy, PDF), each run on the window the handler was built on.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class VYRNCalculator;

class ActionHandler : public QObject {
    Q_OBJECT
public:
    explicit ActionHandler(VYRNCalculator* window);

    void handle_save_action();
    void handle_send_action();
    void handle_copy_action();
    void handle_pdf_action();

    // "save", "send", "copy", "pdf" -> the handlers above.
    QMap<QString, std::function<void()>> get_all_actions();

    VYRNCalculator* calculator() const { return calculator_; }

private:
    QPointer<VYRNCalculator> calculator_;
};
