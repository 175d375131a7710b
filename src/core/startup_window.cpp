/*
 * Prepares the graphical shell, then leads from the splash screen to the main window.
 * prepare_shell sets application-wide options and registers hooks, so it belongs before the
 * windows are built. show_splash_then_main_window returns at once; the update check, the main
 * window and the callback follow from a timer, which needs a running event loop.
 */
#include "core/startup_window.h"

#include "core/calculator.h"
#include "core/startup.h"
#include "core/translation_manager.h"
#include "network/network_status_widget.h"
#include "topographes/differential_figures.h"
#include "ui/differential_topography_core_flows.h"
#include "ui/new_lenses.h"
#include "ui/update_dialog.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/paths.h"
#include "utils/smart_updater.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>

#include <iostream>

namespace startup_window {

void prepare_shell()
{
    // Qt honours this attribute only if it is set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    paths::table();
    logger_config::get_logger();
    AddLensDialog::set_differential_installer(differential_topography_core::integrate_differential_system);
    register_network_widgets();
}

void show_splash_then_main_window(int splash_ms, std::function<void(VYRNCalculator*)> on_shown)
{
    differential_topography_core::install_differential_figures();

    QSize box(800, 600);
    // The 800 by 600 box remains only when there is no primary screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) box = startup::splash_box(screen->size());
    QPixmap splash_image(helpers::resource_path("assets/splash.png"));
    if (!splash_image.isNull()) splash_image = splash_image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    auto* splash = new QSplashScreen(splash_image);
    splash->show();

    // The lambda outlives this call, so it holds its own copies of the splash pointer and the
    // callback.
    QTimer::singleShot(splash_ms, [splash, on_shown] {
        try {
            // The check has its own try, so a failure is printed and the main window still opens.
            SmartUpdater updater;
            if (const auto update = updater.check_for_updates(5)) {
                if (update->value("update_available").toBool()) {
                    auto* dialog = new UpdateDialog(*update, core::translation_manager().get_language());
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    dialog->show();
                }
            }
        } catch (const std::exception& e) {
            std::cout << "⚠️ Erreur vérification mise à jour: " << e.what() << std::endl;
        }
        QPointer<VYRNCalculator> window = new VYRNCalculator();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        // The frame's centre goes to the centre of the primary screen's available area.
        QTimer::singleShot(0, window, [window] {
            QScreen* screen = QGuiApplication::primaryScreen();
            if (!window || !screen) return;
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        });
        // finish() waits for the window to appear before closing the splash, so the deletion must
        // come after it.
        splash->finish(window);
        splash->deleteLater();
        if (on_shown) on_shown(window);
    });
}

}  // namespace startup_window
