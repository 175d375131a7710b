// TMS-4 viewing tool: reads an export folder (the working folder, or the
// folder given as the only argument), writes its pivot files and shows the
// analysis figure. Two diagnostic runs are offered as options.

#include "tools/tms4_viewer_window.h"

#include <QApplication>
#include <QDir>
#include <iostream>
#include <string>

namespace {

int usage()
{
    std::cout << "usage: tms4_viewer [export folder]\n"
                 "       tms4_viewer --test-thumbnail\n"
                 "       tms4_viewer --debug-rendering XREF.dat [OD|OS]"
              << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The diagnostics only draw into files: they need no display.
    if (argc >= 2 && std::string(argv[1]).rfind("--", 0) == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 2 && args[1] == QLatin1String("--test-thumbnail"))
        return tms4_pivot::test_tms4_thumbnail_generation() ? 0 : 1;
    if (args.size() >= 3 && args.size() <= 4 && args[1] == QLatin1String("--debug-rendering"))
        return tms4_pivot::debug_tms4_rendering(args[2], args.value(3, QStringLiteral("OD"))) ? 0 : 1;
    if (args.size() > 2 || (args.size() == 2 && args[1].startsWith(QLatin1String("--")))) return usage();
    if (args.size() == 2 && !QDir::setCurrent(args[1])) {
        std::cout << "Dossier introuvable : " << args[1].toStdString() << std::endl;
        return 1;
    }
    const auto run = tms4_pivot::run_viewer_console(QDir::currentPath());
    if (!run) return 1;
    tms4_pivot::plot_comprehensive_analysis(*run);
    return 0;
}
