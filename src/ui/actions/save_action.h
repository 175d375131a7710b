#pragma once
// The main window's Save: records the current results as one "saved"
// history entry and clears the window for the next wearer.

#include <QString>

#include <optional>

class VYRNCalculator;

namespace save_action {

// One history entry of the window's current results (the topography pivot
// paths and topographer types included) under the wearer name, status
// "saved", with the given comment. Throws on a database failure.
qint64 save_current_results(VYRNCalculator& window, const QString& name, const QString& comment);

// "Patient_" + the current Unix time in seconds.
QString fallback_wearer_name();

void execute_save_action(VYRNCalculator* calculator_instance);

}  // namespace save_action
