#pragma once

#include "TestHome.h"

#include <QObject>

// Fails the running test on every warning Qt gives at run time about what
// the program does with its widgets, layouts, painters and objects (a
// negative size, a layout set twice, a connection to a missing signal): each
// such warning is a fault of the program, even where the window still looks
// right. Only what the test machine's own set-up makes Qt say (the platform
// plugin, fonts, the X server) passes; Qt Test still logs every message.
namespace QtWarnings {

// Runs the test object as QTest::qExec does, with the check installed over
// Qt Test's own message handler for the whole run.
int exec(QObject *testObject, int argc, char **argv);

// Whether Qt says the message because of the machine the test runs on, not the program.
bool isFromTheEnvironment(const char *category, const QString &message);

}

// The main of a widgets test that fails on those warnings. Needs <QApplication> included by the test.
#define CORVANTHEL_TEST_MAIN_WIDGETS_WITHOUT_QT_WARNINGS(TestObject)                                                 \
    CORVANTHEL_TEST_MAIN_RUN(TestObject, QApplication, QtWarnings::exec)
