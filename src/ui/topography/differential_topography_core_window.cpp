// Showing a differential map inside a main window's per-eye container.

#include "topographes/differential_topography_core.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>
#include <iostream>

namespace differential_topography_core {

// Has the visualizer draw the map into an image file, then shows that image in the child widget
// named after the eye: "OD" is looked up as topo_container_od. The caller gets no result: a
// std::exception ends as a console line, and a missing image, window or container ends the call
// silently.
void show_differential_topography_in_container(QWidget* window, const Json& differential_data, const QString& eye)
{
    try {
        const VisualizerFactory factory = visualizer_factory();
        if (!factory) throw DifferentialError(QStringLiteral("figures non disponibles"));
        const QString temp_dir = QDir::current().absoluteFilePath(QStringLiteral("temp"));
        std::unique_ptr<DifferentialVisualizer> visualizer = factory(temp_dir);
        if (!visualizer) throw DifferentialError(QStringLiteral("visualiseur indisponible"));
        const QString image = visualizer->_generate_differential_map(
            differential_data, QStringLiteral("Patient"), eye,
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
        // The window is tested after the drawing, so a null window still runs the generation.
        if (image.isEmpty() || !QFileInfo(image).isFile() || !window) return;

        auto* container = window->findChild<QWidget*>(QStringLiteral("topo_container_") + eye.toLower());
        if (!container) return;
        // The search is recursive and runs before the new label exists, so the new one is not
        // caught. deleteLater leaves the removal to the event loop.
        for (QLabel* old : container->findChildren<QLabel*>()) old->deleteLater();
        auto* label = new QLabel(container);
        // The scaling uses the container's size at this moment: an 800x600 image in a 400x400
        // container becomes 400x300, and a later resize does not redo it.
        label->setPixmap(QPixmap(image).scaled(container->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        label->setAlignment(Qt::AlignCenter);
        // A layout built with the container as parent installs itself there, so the next line
        // finds it.
        if (!container->layout()) new QVBoxLayout(container);
        container->layout()->addWidget(label);
    } catch (const std::exception& e) {
        std::cout << (QStringLiteral("❌ Erreur affichage topographie différentielle : ") + QString::fromUtf8(e.what()))
                         .toStdString()
                  << std::endl;
    }
}

MainWindowDifferentialOperations integrate_with_main_window()
{
    MainWindowDifferentialOperations ops;
    ops.show_differential_topography_in_container = [](QWidget* window, const Json& data, const QString& eye) {
        show_differential_topography_in_container(window, data, eye);
    };
    ops.save_differential_data = [](QWidget*, const Json& data, const QString& patient, const QString& eye) {
        save_differential_data(data, patient, eye);
    };
    ops.load_differential_history = [](QWidget*, const QString& patient, const QString& eye) {
        return load_differential_history(patient, eye);
    };
    return ops;
}

}  // namespace differential_topography_core
