// Entry point: resolves the installation role, runs the first-run setup
// when there is no configuration, starts the LAN server of a server
// installation, shows the splash, asks for updates, then opens the main window.

#include "core/calculator.h"
#include "core/startup.h"
#include "core/translation_manager.h"
#include "network/network_integration.h"
#include "network/network_status_widget.h"
#include "topographes/differential_figures.h"
#include "ui/differential_topography_core_flows.h"
#include "ui/setup_wizard.h"
#include "ui/update_dialog.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/paths.h"
#include "utils/smart_updater.h"
#include "utils/translations.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

namespace {

QString env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

void prepare_plugin_paths()
{
    const QString given = env("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!given.isEmpty() && QFileInfo(given).isDir()) return;
    // A toolkit shipped beside the program brings its own plug-ins.
    const QString here = QFileInfo(QString::fromLocal8Bit("/proc/self/exe")).canonicalPath();
    const QString plugins = here + "/plugins";
    if (QFileInfo(plugins + "/platforms").isDir()) {
        ::setenv("QT_PLUGIN_PATH", QFile::encodeName(plugins).constData(), 1);
        ::setenv("QT_QPA_PLATFORM_PLUGIN_PATH", QFile::encodeName(plugins + "/platforms").constData(), 1);
        const QString path = here + ":" + env("PATH");
        ::setenv("PATH", QFile::encodeName(path).constData(), 1);
    }
}

void start_network_server()
{
    try {
        const auto address = startup::server_from_installation_file();
        if (!address) return;
        NetworkServer::start_in_background(address->host, address->port);
        std::cout << "🌐 Mode SERVEUR activé" << std::endl;
    } catch (const std::exception& e) {
        std::cout << "Erreur démarrage serveur: " << e.what() << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    prepare_plugin_paths();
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

    const QString forced_mode = env("CALCULATOR_MODE");
    QString forced_ip = env("CALCULATOR_SERVER_IP");
    if (forced_ip.isEmpty()) forced_ip = "localhost";

    std::unique_ptr<QApplication> app;
    auto resolution = startup::resolve_configuration(forced_mode, forced_ip);
    if (!resolution.config) {
        std::cout << "🔧 Première installation détectée - Lancement de l'assistant de configuration..." << std::endl;
        app = std::make_unique<QApplication>(argc, argv);
        if (!run_setup_wizard()) {
            std::cout << "❌ Configuration annulée" << std::endl;
            return 1;
        }
        resolution.config = startup::load_installation_config();
        if (!resolution.config) {
            std::cout << "❌ Erreur : configuration non sauvegardée" << std::endl;
            return 1;
        }
        std::cout << "✅ Configuration terminée !" << std::endl;
    }

    const QString mode = startup::mode_of(*resolution.config);
    std::cout << "🔧 Mode configuré: " << mode.toUpper().toStdString() << std::endl;
    if (mode == "server") start_network_server();

    if (!app) app = std::make_unique<QApplication>(argc, argv);
    differential_topography_core::install_differential_figures();

    QSize box(800, 600);
    if (QScreen* screen = QGuiApplication::primaryScreen()) box = startup::splash_box(screen->size());
    QPixmap splash_image(helpers::resource_path("assets/splash.png"));
    if (!splash_image.isNull()) splash_image = splash_image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    auto* splash = new QSplashScreen(splash_image);
    splash->show();

    QPointer<VYRNCalculator> window;
    QTimer::singleShot(2000, [&] {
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
        window = new VYRNCalculator();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        // The frame's centre goes to the centre of the primary screen's available area.
        QTimer::singleShot(0, window, [w = window] {
            QScreen* screen = QGuiApplication::primaryScreen();
            if (!w || !screen) return;
            QRect frame = w->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            w->move(frame.topLeft());
        });
        splash->finish(window);
        splash->deleteLater();
    });

    return app->exec();
}
