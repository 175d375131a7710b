// Analysis program of the older TMS-4 module: reads an export folder (the
// working folder, or the folder given as the only argument) and shows its
// static figure. It writes no pivot file.

#include "tools/tms4_static_figure.h"

#include <QApplication>
#include <QDir>
#include <iostream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2) {
        std::cout << "usage: tms4_analysis [export folder]" << std::endl;
        return 2;
    }
    if (args.size() == 2 && !QDir::setCurrent(args[1])) {
        std::cout << "Dossier introuvable : " << args[1].toStdString() << std::endl;
        return 1;
    }
    const auto run = tms4::run_console(QDir::currentPath());
    if (!run) return 1;
    tms4::plot_comprehensive_analysis(*run);
    return 0;
}
