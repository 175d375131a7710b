// TMS-4 viewing tool: reads an export folder (the working folder, or the
// folder given as the only argument), writes its pivot files and shows the
// analysis figure.

#include "tools/tms4_viewer_window.h"

#include <QApplication>
#include <QDir>
#include <iostream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2) {
        std::cout << "usage: tms4_viewer [export folder]" << std::endl;
        return 2;
    }
    if (args.size() == 2 && !QDir::setCurrent(args[1])) {
        std::cout << "Dossier introuvable : " << args[1].toStdString() << std::endl;
        return 1;
    }
    const auto run = tms4_pivot::run_viewer_console(QDir::currentPath());
    if (!run) return 1;
    tms4_pivot::plot_comprehensive_analysis(*run);
    return 0;
}
