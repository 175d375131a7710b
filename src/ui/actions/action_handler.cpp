#include "ui/actions/action_handler.h"

#include "core/calculator.h"
#include "ui/actions/pdf_action.h"
#include "ui/unavailable_feature.h"

ActionHandler::ActionHandler(VYRNCalculator* window) : QObject(window), window_(window) {}

void ActionHandler::handle_save_action() { unavailable_feature::tell(window_, "Save Order"); }
void ActionHandler::handle_send_action() { unavailable_feature::tell(window_, "Send Order"); }
void ActionHandler::handle_copy_action() { unavailable_feature::tell(window_, "Copy Values"); }
void ActionHandler::handle_pdf_action() { pdf_action::execute_pdf_action(window_.data()); }
