/*
 * Holds the process-wide alert presenter and a fallback that answers while none is installed. The
 * installed pointer is plain shared state without a lock, and current() looks it up at each call,
 * so a change takes effect from the next call on.
 */
#include "platform/AlertPresenter.h"

#include "platform/AppLogger.h"

namespace {

// Answers every question with "no" rather than guessing a confirmation.
class UnansweredAlertPresenter final : public AlertPresenter
{
public:
    QCoro::Task<int> showAlert(AlertRequest request, QObject *) override
    {
        LOG_WARN(QStringLiteral("No alert presenter installed; alert \"%1\" left unanswered").arg(request.messageText));
        co_return -1;
    }

    QCoro::Task<std::optional<QString>> askNewFolderName(QObject *, QString, QSet<QString>) override
    {
        LOG_WARN(QStringLiteral("No alert presenter installed; new-folder prompt left unanswered"));
        co_return std::nullopt;
    }
};

UnansweredAlertPresenter fallbackPresenter;
AlertPresenter *installedPresenter = nullptr;

}

AlertPresenter &AlertPresenter::current()
{
    return installedPresenter ? *installedPresenter : fallbackPresenter;
}

// Passing the returned pointer back later restores the earlier state, including null for the
// fallback.
AlertPresenter *AlertPresenter::setCurrent(AlertPresenter *presenter)
{
    AlertPresenter *previous = installedPresenter;
    installedPresenter = presenter;
    return previous;
}
