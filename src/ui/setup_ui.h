#pragma once
// The main window's content: the sidebar, the page stack (calculation page,
// history page, classic result page), the result cards beside the
// topography previews, the Zozorivov button with its result actions, and the
// topography controller with the slots that fill the window from an import.

#include <QString>
#include <QVariantMap>

class VYRNCalculator;

namespace setup_ui {

// Builds and wires everything; called once by the window's constructor.
void setup_ui(VYRNCalculator& window);

// The Zozorivov button: runs the calculation and shows its results.
void on_calculate_clicked(VYRNCalculator& window);

// The sidebar buttons.
void open_history_page(VYRNCalculator& window);
void open_account_settings(VYRNCalculator& window);

// The topography controller's slots.
void on_topography_imported(VYRNCalculator& window, const QString& eye, const QString& image_path,
                            const QVariantMap& keratometry, const QString& patient_name);
void on_topography_cleared(VYRNCalculator& window, const QString& eye);
void on_topography_error(VYRNCalculator& window, const QString& message);

}  // namespace setup_ui
