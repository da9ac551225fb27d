#pragma once

#include "platform/AlertPresenter.h"

class QMessageBox;
class QWidget;

// Alerts as QMessageBox: a window-modal sheet on the caller's window, else
// application-modal; the request names the default button, and the destructive
// one carries the destructive role. Name prompts are the shared new-folder
// prompt. The application installs one at start-up.
class MessageBoxAlertPresenter final : public AlertPresenter
{
public:
    QCoro::Task<int> showAlert(AlertRequest request, QObject *window) override;
    QCoro::Task<std::optional<QString>> askNewFolderName(QObject *window, QString destination,
                                                         QSet<QString> existingNames) override;

    // The top-level widget of a window argument; nullptr when it names none.
    static QWidget *windowWidget(QObject *window);
    // The box showAlert() would show, without showing it.
    static QMessageBox *makeMessageBox(const AlertRequest &request, QWidget *window);

    // The object name of the boxes, so tests and accessibility tools find them.
    static constexpr auto objectName = "alert";
};
