#pragma once
// Dispatcher of the four result actions of the main window (save, send,
// copy, PDF), each run on the view the handler was built for.

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class FittingView;

class ActionHandler : public QObject {
    Q_OBJECT
public:
    // The view must outlive the handler (the window owns both).
    ActionHandler(FittingView& view, QObject* parent);

    void handle_save_action();
    void handle_send_action();
    void handle_copy_action();
    void handle_pdf_action();

    // "save", "send", "copy", "pdf" -> the handlers above.
    QMap<QString, std::function<void()>> get_all_actions();

private:
    FittingView& view_;
};
