/*
 * Remembers the last import for each eye, with OD and OS present but blank from the start;
 * set_import fills path and type silently, clear_topography blanks everything and signals it.
 */
#include "services/topography/topography_controller.h"

#include <QWidget>

TopographyController::TopographyController(QWidget* window) : QObject(window), window_(window)
{
    for (const char* eye : {"OD", "OS"}) {
        pivot_paths[eye] = QString();
        topograph_types[eye] = QString();
    }
}

void TopographyController::clear_topography(const QString& eye)
{
    pivot_paths[eye] = QString();
    topograph_types[eye] = QString();
    pivot_data.remove(eye);
    // Emitted last, so directly connected listeners already find the eye blank.
    emit topography_cleared(eye);
}

void TopographyController::set_import(const QString& eye, const QString& pivot_path, const QString& topograph_type)
{
    pivot_paths[eye] = pivot_path;
    topograph_types[eye] = topograph_type;
}
