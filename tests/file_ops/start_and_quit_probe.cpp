// Starts the program as main starts it, with the settle of interrupted
// replaces as the only tidying after launch (the rest would end ssh
// processes of this machine), and quits it through its own Quit once that
// settle has ended and an alert of the title given as the argument, if any,
// has been told. Prints "alert: <title>" for each alert as it is told,
// "settled" when the settle ends and "quitting" as it quits.
#include "ScriptedAlertPresenter.h"

#include "app/AppDelegate.h"
#include "app/AppStartup.h"
#include "app/CorvanthelApp.h"
#include "services/remote/ReplaceRecovery.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace {

void say(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QString awaited = application.arguments().value(1);
    std::unique_ptr<ScriptedAlertPresenter> alerts;
    bool settled = false;
    bool told = awaited.isEmpty();
    return AppStartup::run([&](CorvanthelApp &app) {
        const auto quitOnceDone = [&] {
            if (!settled || !told)
                return;
            say("quitting");
            app.quit();
        };
        alerts = std::make_unique<ScriptedAlertPresenter>();
        alerts->onAlert = [&, quitOnceDone](const AlertRequest &request) {
            say("alert: " + request.messageText.toUtf8());
            if (!told && request.messageText == awaited) {
                told = true;
                QMetaObject::invokeMethod(&app, quitOnceDone, Qt::QueuedConnection);
            }
        };
        app.delegate().setLaunchSteps({
            []() -> QCoro::Task<> { co_return; },
            []() -> QCoro::Task<> { co_return; },
            [] {},
            [] { return ReplaceRecovery::settleLocal(); },
        });
        QObject::connect(&app.delegate(), &AppDelegate::launchTidyingFinished, &app, [&, quitOnceDone] {
            settled = true;
            say("settled");
            quitOnceDone();
        });
    });
}
