#pragma once

#include "TestWaits.h"

#include <QString>
#include <QtTest/QtTest>

// Points HOME and the XDG folders at a fresh temporary folder before any
// Qt object reads them, so no test ever touches the user's own files,
// settings or keychain. The folder lives until the process ends.
namespace TestHome {
void install();
QString path();
QString fixture(const QString &relative);
}

// Run is QTest::qExec or a function of the same arguments that runs the test object.
#define CORVANTHEL_TEST_MAIN_RUN(TestObject, AppType, Run)                              \
    int main(int argc, char **argv)                                                    \
    {                                                                                  \
        TestHome::install();                                                           \
        AppType app(argc, argv);                                                       \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                       \
        TestObject tc;                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                     \
        return Run(&tc, argc, argv);                                                   \
    }

#define CORVANTHEL_TEST_MAIN_IMPL(TestObject, AppType) CORVANTHEL_TEST_MAIN_RUN(TestObject, AppType, QTest::qExec)

#define CORVANTHEL_TEST_MAIN_CORE(TestObject) CORVANTHEL_TEST_MAIN_IMPL(TestObject, QCoreApplication)
#define CORVANTHEL_TEST_MAIN_GUI(TestObject) CORVANTHEL_TEST_MAIN_IMPL(TestObject, QGuiApplication)
// Needs <QApplication> included by the test.
#define CORVANTHEL_TEST_MAIN_WIDGETS(TestObject) CORVANTHEL_TEST_MAIN_IMPL(TestObject, QApplication)
