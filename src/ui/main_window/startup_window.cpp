#include "ui/main_window/startup_window.h"

#include "ui/main_window/calculator.h"
#include "core/startup.h"
#include "core/translation_manager.h"
#include "ui/network/network_status_widget.h"
#include "topographes/differential_figures.h"
#include "ui/topography/differential_topography_core_flows.h"
#include "ui/new_lenses.h"
#include "ui/update_dialog.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/paths.h"
#include "utils/smart_updater.h"
#include "utils/translations.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>

#include <iostream>
#include <memory>

namespace startup_window {

void prepare_shell()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    paths::table();
    // Every file the program keeps relative to its working folder lands in
    // the user data folder, wherever the program was started from.
    if (!paths::enter_user_data_dir({QString::fromLatin1(translations::LANGUAGE_FILE)}))
        std::cout << "⚠️ Dossier utilisateur inaccessible: " << paths::USER_DATA_DIR().toStdString() << std::endl;
    logger_config::get_logger();
    AddLensDialog::set_differential_installer(differential_topography_core::integrate_differential_system);
    register_network_widgets();
}

void show_splash_then_main_window(int splash_ms, std::function<void(VYRNCalculator*)> on_shown,
                                  std::function<void()> on_splash_end)
{
    QSize box(800, 600);
    if (QScreen* screen = QGuiApplication::primaryScreen()) box = startup::splash_box(screen->size());
    // Read straight at the size it is shown at (smoothly scaled, aspect
    // kept): half the time of reading it whole and scaling the copy.
    QImageReader reader(helpers::resource_path("assets/splash.png"));
    QSize fitted = reader.size();
    if (fitted.isValid()) reader.setScaledSize(fitted.scaled(box, Qt::KeepAspectRatio));
    auto* splash = new QSplashScreen(QPixmap::fromImage(reader.read()));
    splash->show();
    QCoreApplication::processEvents();  // the splash painted before the window's work starts

    // The main window is built behind the splash, which keeps its full
    // time, and drawn once off screen (laid out, styles and glyphs ready);
    // when that time is up only the update check and showing the window
    // remain. Nothing of the window shows before then.
    auto window = std::make_shared<QPointer<VYRNCalculator>>();
    QTimer::singleShot(0, [window] {
        differential_topography_core::install_differential_figures();
        auto* built = new VYRNCalculator();
        built->setAttribute(Qt::WA_DeleteOnClose);
        built->ensurePolished();
        if (QLayout* layout = built->layout()) layout->activate();
        built->grab();
        *window = built;
    });
    // A precise timer: the default coarse one may end a 2 s splash up to
    // 100 ms early.
    QTimer::singleShot(splash_ms, Qt::PreciseTimer, [splash, window, on_shown, on_splash_end] {
        if (on_splash_end) on_splash_end();
        try {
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
        QPointer<VYRNCalculator> shown = *window;
        if (!shown) {  // closed or not built yet
            differential_topography_core::install_differential_figures();
            shown = new VYRNCalculator();
            shown->setAttribute(Qt::WA_DeleteOnClose);
        }
        shown->show();
        // The frame's centre goes to the centre of the primary screen's available area.
        QTimer::singleShot(0, shown, [shown] {
            QScreen* screen = QGuiApplication::primaryScreen();
            if (!shown || !screen) return;
            QRect frame = shown->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            shown->move(frame.topLeft());
        });
        splash->finish(shown);
        splash->deleteLater();
        if (on_shown) on_shown(shown);
    });
}

}  // namespace startup_window
