#pragma once

#include "platform/AlertPresenter.h"

#include <QList>
#include <QPointer>

// Answers alerts and name prompts from a script, recording what was asked.
// An unscripted alert is answered with -1 (no button) and an unscripted
// prompt with nothing, so a missing answer never confirms anything.
class ScriptedAlertPresenter final : public AlertPresenter
{
public:
    struct Prompt
    {
        QString destination;
        QSet<QString> existingNames;
    };

    QList<int> answers;
    QList<std::optional<QString>> names;
    QList<AlertRequest> alerts;
    QList<Prompt> prompts;
    QList<QPointer<QObject>> windows;
    // Runs when an alert arrives, before it is answered (the user doing something meanwhile).
    std::function<void(const AlertRequest &)> onAlert;

    ScriptedAlertPresenter() { m_previous = setCurrent(this); }
    ~ScriptedAlertPresenter() override { setCurrent(m_previous); }

    QCoro::Task<int> showAlert(AlertRequest request, QObject *window) override
    {
        alerts.append(request);
        windows.append(window);
        if (onAlert)
            onAlert(request);
        co_return answers.isEmpty() ? -1 : answers.takeFirst();
    }

    QCoro::Task<std::optional<QString>> askNewFolderName(QObject *window, QString destination,
                                                         QSet<QString> existingNames) override
    {
        prompts.append(Prompt{destination, existingNames});
        windows.append(window);
        co_return names.isEmpty() ? std::nullopt : names.takeFirst();
    }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : alerts)
            texts.append(alert.messageText);
        return texts;
    }

private:
    AlertPresenter *m_previous = nullptr;
};
