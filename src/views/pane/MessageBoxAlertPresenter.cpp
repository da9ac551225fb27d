#include "views/pane/MessageBoxAlertPresenter.h"

#include "views/pane/NewFolderPrompt.h"

#include <QCoroSignal>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr auto indexProperty = "alertIndex";

// Carries the answer out even when the box dies with its window before it
// was answered, so the waiting caller always resumes.
class AlertAnswer : public QObject
{
    Q_OBJECT
public:
    int index = -1;
    bool delivered = false;

    void deliver(int answer)
    {
        if (delivered)
            return;
        delivered = true;
        index = answer;
        Q_EMIT answered();
    }

Q_SIGNALS:
    void answered();
};

QMessageBox::Icon iconFor(AlertRequest::Style style)
{
    switch (style) {
    case AlertRequest::Style::informational:
        return QMessageBox::Information;
    case AlertRequest::Style::warning:
        return QMessageBox::Warning;
    case AlertRequest::Style::critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

}

QWidget *MessageBoxAlertPresenter::windowWidget(QObject *window)
{
    auto *widget = qobject_cast<QWidget *>(window);
    return widget ? widget->window() : nullptr;
}

QMessageBox *MessageBoxAlertPresenter::makeMessageBox(const AlertRequest &request, QWidget *window)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setIcon(iconFor(request.style));
    box->setWindowTitle(request.messageText);
    box->setText(request.messageText);
    box->setInformativeText(request.informativeText);
    box->setTextFormat(Qt::PlainText);
    // The texts carry outside words (names, servers' errors, an update feed's
    // notes); QMessageBox reads its informative text as rich text with live
    // links unless told otherwise.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);

    QList<QPushButton *> buttons;
    for (qsizetype i = 0; i < request.buttons.size(); ++i) {
        const QString &title = request.buttons[i];
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        if (i == request.destructiveButton)
            role = QMessageBox::DestructiveRole;
        else if (i > 0)
            role = QMessageBox::RejectRole;
        QPushButton *button = box->addButton(title, role);
        button->setProperty(indexProperty, int(i));
        buttons.append(button);
    }
    if (!buttons.isEmpty()) {
        box->setDefaultButton(buttons.first());
        // Escape answers with the last button ("Cancel"), or the only one ("OK").
        box->setEscapeButton(buttons.last());
    }
    return box;
}

QCoro::Task<int> MessageBoxAlertPresenter::showAlert(AlertRequest request, QObject *window)
{
    QPointer<QMessageBox> box = makeMessageBox(request, windowWidget(window));
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto answer = std::make_shared<AlertAnswer>();
    QObject::connect(box, &QMessageBox::finished, answer.get(), [box, answer] {
        // The layout may reorder the buttons by role: answer with the index they were given.
        QAbstractButton *clicked = box ? box->clickedButton() : nullptr;
        answer->deliver(clicked ? clicked->property(indexProperty).toInt() : -1);
    });
    QObject::connect(box, &QObject::destroyed, answer.get(), [answer] { answer->deliver(-1); });
    box->show();
    if (!answer->delivered)
        co_await qCoro(answer.get(), &AlertAnswer::answered);
    co_return answer->index;
}

QCoro::Task<std::optional<QString>> MessageBoxAlertPresenter::askNewFolderName(QObject *window, QString destination,
                                                                               QSet<QString> existingNames)
{
    co_return co_await NewFolderPrompt::run(windowWidget(window), destination, existingNames);
}

#include "MessageBoxAlertPresenter.moc"
