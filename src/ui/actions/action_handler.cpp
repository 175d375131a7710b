/*
 * Forwards each result action of a fitting view to the free function that carries it out, after a
 * debug line in the log. Callers either use the methods directly or take the name-to-callback map,
 * whose entries run the same methods.
 */
#include "ui/actions/action_handler.h"

#include "logic/fitting_view.h"
#include "ui/actions/copy_action.h"
#include "ui/actions/pdf_action.h"
#include "ui/actions/save_action.h"
#include "ui/actions/send_action.h"
#include "utils/logger_config.h"

namespace {

void debug(const QString& text) { logger_config::get_logger("ui.actions.action_handler")->debug(text.toStdString()); }

}  // namespace

ActionHandler::ActionHandler(FittingView& view, QObject* parent) : QObject(parent), view_(view) {}

void ActionHandler::handle_save_action()
{
    debug(QString::fromUtf8("Action Save déclenchée via ActionHandler"));
    save_action::execute_save_action(view_);
}

void ActionHandler::handle_send_action()
{
    debug(QString::fromUtf8("Action Send déclenchée via ActionHandler"));
    send_action::execute_send_action(view_);
}

void ActionHandler::handle_copy_action()
{
    debug(QString::fromUtf8("Action Copy déclenchée via ActionHandler"));
    copy_action::execute_copy_action(view_);
}

void ActionHandler::handle_pdf_action()
{
    debug(QString::fromUtf8("Action PDF déclenchée via ActionHandler"));
    pdf_action::execute_pdf_action(view_);
}

// The callbacks capture this handler by pointer, so a map kept by a caller must not be used after
// the handler is destroyed. Each call builds a new map.
QMap<QString, std::function<void()>> ActionHandler::get_all_actions()
{
    return {{"save", [this] { handle_save_action(); }},
            {"send", [this] { handle_send_action(); }},
            {"copy", [this] { handle_copy_action(); }},
            {"pdf", [this] { handle_pdf_action(); }}};
}
