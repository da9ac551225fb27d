#include "QtWarnings.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtTest/QtTest>

namespace {

QtMessageHandler qtTestHandler = nullptr;

void failOnWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (qtTestHandler)
        qtTestHandler(type, context, message);
    if (type != QtWarningMsg && type != QtCriticalMsg)
        return;
    if (QtWarnings::isFromTheEnvironment(context.category, message))
        return;
    // Widgets live on the GUI thread, and only there may a test be failed.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || QTest::currentTestFunction() == nullptr)
        return;
    QTest::qFail(qPrintable(QStringLiteral("Qt warned: ") + message), context.file ? context.file : __FILE__,
                 context.file ? context.line : __LINE__);
}

}

bool QtWarnings::isFromTheEnvironment(const char *category, const QString &message)
{
    // The platform plugin's own notes on the display it runs on.
    if (category && QLatin1String(category).startsWith(QLatin1String("qt.qpa.")))
        return true;
    // What a platform plugin cannot do for windows (offscreen: size hints, raise(), grabs).
    if (message.startsWith(QLatin1String("This plugin does not support ")))
        return true;
    return false;
}

int QtWarnings::exec(QObject *testObject, int argc, char **argv)
{
    QTest::qInit(testObject, argc, argv);
    // Qt Test's handler is in place once the run is set up; this one goes over it.
    qtTestHandler = qInstallMessageHandler(failOnWarning);
    const int code = QTest::qRun();
    qInstallMessageHandler(qtTestHandler);
    qtTestHandler = nullptr;
    QTest::qCleanup();
    return code;
}
