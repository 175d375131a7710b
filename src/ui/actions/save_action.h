#pragma once
// The main window's Save: records the fitting's lenses as one "saved"
// history entry and clears the window for the next wearer.

#include <QString>

class FittingView;

namespace save_action {

// One history entry of the fitting's lenses (with each eye's imported
// topography) under the wearer name, with the status and comment given.
// Throws on a database failure.
qint64 save_current_results(FittingView& view, const QString& name, const QString& comment,
                            const QString& status = QStringLiteral("saved"));

// "Patient_" + the current Unix time in seconds.
QString fallback_wearer_name();

// The order pivot of a stored entry; a missing pivot leaves the entry as it is.
void write_order_pivot(FittingView& view, qint64 entry_id, const QString& name);

void execute_save_action(FittingView& view);

}  // namespace save_action
