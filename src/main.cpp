/*
 * Creates the Qt application, then returns AppStartup's result as exit code.
 */
#include "app/AppStartup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    return AppStartup::run();
}
