// Entry point: resolves the installation role, runs the first-run setup
// when there is no configuration, starts the LAN server of a server
// installation, shows the splash, asks for updates, then opens the main window.

#include "ui/main_window/calculator.h"
#include "core/startup.h"
#include "ui/main_window/startup_window.h"
#include "core/translation_manager.h"
#include "ui/network/network_integration.h"
#include "ui/setup_wizard.h"
#include "utils/translations.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

namespace {

// An unset variable and one set to nothing both come back empty, so callers test only isEmpty().
QString env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

// Must run before the QApplication is constructed, because Qt looks for its platform plug-in at
// that moment.
void prepare_plugin_paths()
{
    const QString given = env("QT_QPA_PLATFORM_PLUGIN_PATH");
    // A usable directory from the environment wins and nothing is changed. An unset value, or one
    // that is not a directory, falls through to the bundled plug-ins.
    if (!given.isEmpty() && QFileInfo(given).isDir()) return;
    // A toolkit shipped beside the program brings its own plug-ins.
    const QString here = QFileInfo(QString::fromLocal8Bit("/proc/self/exe")).canonicalPath();
    const QString plugins = here + "/plugins";
    if (QFileInfo(plugins + "/platforms").isDir()) {
        ::setenv("QT_PLUGIN_PATH", QFile::encodeName(plugins).constData(), 1);
        ::setenv("QT_QPA_PLATFORM_PLUGIN_PATH", QFile::encodeName(plugins + "/platforms").constData(), 1);
        // The program's directory goes in front, so its own tools are found first: "/opt/app"
        // before "/usr/bin" gives "/opt/app:/usr/bin".
        const QString path = here + ":" + env("PATH");
        ::setenv("PATH", QFile::encodeName(path).constData(), 1);
    }
}

// Does nothing when the installation file yields no address. A failed start is printed and
// swallowed, so the main window still opens.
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
    startup_window::prepare_shell();

    const QString forced_mode = env("CALCULATOR_MODE");
    QString forced_ip = env("CALCULATOR_SERVER_IP");
    if (forced_ip.isEmpty()) forced_ip = "localhost";

    // Left empty at first because the wizard needs an application object earlier than the normal
    // path does. Qt allows only one at a time.
    std::unique_ptr<QApplication> app;
    auto resolution = startup::resolve_configuration(forced_mode, forced_ip);
    if (!resolution.config) {
        std::cout << "🔧 Première installation détectée - Lancement de l'assistant de configuration..." << std::endl;
        app = std::make_unique<QApplication>(argc, argv);
        if (!run_setup_wizard()) {
            std::cout << "❌ Configuration annulée" << std::endl;
            return 1;
        }
        // The wizard returns only success or failure, so its settings are read back from storage.
        // This also proves that they were saved before the program goes on.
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

    // After a first-run setup the application already exists and is reused.
    if (!app) app = std::make_unique<QApplication>(argc, argv);
    // Comes before the splash and the main window, so the toolkit's own texts are in place when
    // widgets are built.
    translations::install_toolkit_translations(core::translation_manager().get_language());
    startup_window::show_splash_then_main_window();

    return app->exec();
}
