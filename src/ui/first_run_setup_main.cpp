// Runs the first-launch ordering-service dialog by itself.
#include "ui/first_run_setup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    first_run_setup::check_and_show_first_run_setup();
    return 0;
}
