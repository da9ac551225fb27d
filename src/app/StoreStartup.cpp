/*
 * Opens the model store and, when that fails, lets a caller-supplied question decide whether to go
 * on with an empty one. The failure travels from open to the ask function as a Failure and comes
 * back as an Answer; askWithMessageBox is one such function and gets its window from questionBox.
 * A ModelStoreError ends here as text in the Outcome, so a caller tests the container instead of
 * catching that error.
 */
#include "app/StoreStartup.h"

#include "models/ModelContainer.h"
#include "platform/AppLogger.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString fatalText(const ModelStoreError &error)
{
    return QStringLiteral("Could not create ModelContainer: ") + error.fullDescription();
}

} // namespace

StoreStartup::Outcome StoreStartup::open(const QString &storePath, const Ask &ask, const QDateTime &now)
{
    Failure failure{storePath, {}, false};
    try {
        return {std::make_unique<ModelContainer>(storePath), {}};
    } catch (const ModelStoreError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to create ModelContainer"), error.userMessage());
        failure.message = fatalText(error);
        failure.damaged = error.isDamaged();
    }
    // The question is put for a store that is not damaged too, since asking is also how the
    // message reaches the user. The damaged flag is tested again afterwards, so a store not
    // reported as damaged stays in place whatever the answer was.
    if (ask(failure) != Answer::moveAsideAndStartEmpty || !failure.damaged)
        return {nullptr, failure.message};
    // Both the move and the second opening can throw. Either way the new error's text is returned
    // and the user is not asked again.
    try {
        const QString movedTo = ModelContainer::moveDamagedStoreAside(storePath, now);
        LOG_WARN(QStringLiteral("Moved the damaged model store aside to ") + movedTo);
        return {std::make_unique<ModelContainer>(storePath), {}};
    } catch (const ModelStoreError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to create ModelContainer"), error.userMessage());
        return {nullptr, fatalText(error)};
    }
}

std::unique_ptr<QMessageBox> StoreStartup::questionBox(const Failure &failure)
{
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Critical);
    box->setWindowTitle(QStringLiteral("Corvanthel"));
    box->setText(failure.message);
    if (failure.damaged) {
        box->setInformativeText(
            QStringLiteral("The store of saved connections and workspaces at “%1” is damaged.\n\n"
                           "Corvanthel can move it aside (it is renamed, not deleted, so it can still be "
                           "recovered) and start with an empty store.")
                .arg(failure.storePath));
        box->addButton(QLatin1String(moveAsideButtonText), QMessageBox::DestructiveRole);
    } else {
        box->setInformativeText(
            QStringLiteral("The store of saved connections and workspaces is at “%1”.").arg(failure.storePath));
    }
    QPushButton *quit = box->addButton(QLatin1String(quitButtonText), QMessageBox::RejectRole);
    box->setDefaultButton(quit);
    box->setEscapeButton(quit);
    return box;
}

StoreStartup::Answer StoreStartup::askWithMessageBox(const Failure &failure)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return Answer::quit;
    const std::unique_ptr<QMessageBox> box = questionBox(failure);
    box->exec();
    // No button is reported when the box ends without one being clicked, and that counts as quit.
    // The choice is recognised by its text, so this must compare with the same constant
    // questionBox used for the label.
    const QAbstractButton *chosen = box->clickedButton();
    return chosen && chosen->text() == QLatin1String(moveAsideButtonText) ? Answer::moveAsideAndStartEmpty
                                                                           : Answer::quit;
}
