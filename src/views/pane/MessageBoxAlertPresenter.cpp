#include "views/pane/MessageBoxAlertPresenter.h"

#include "views/pane/NewFolderPrompt.h"

#include <QApplication>
#include <QCoroSignal>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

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

// Room the desktop's title bar takes beside the title: its buttons and padding.
constexpr int titleBarControlsWidth = 120;
// A line of an alert's text holds about sixty characters before it wraps.
constexpr int readableTextWidth = 440;

int widestLine(const QFontMetrics &metrics, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// QMessageBox fits itself to its first line, so an alert with a short title
// came out about 200 px wide: the text wrapped every few words and the title
// bar cut the title. The title line is given the width the desktop's title
// (with the application's name it adds) and a readable line of text need,
// never more than the screen's free width.
void widenForItsTexts(QMessageBox *box, QWidget *window)
{
    auto *title = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!title)
        return;
    const auto *icon = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
    const QMargins margins = box->layout() ? box->layout()->contentsMargins() : QMargins();
    const int spacing = box->layout() ? std::max(0, box->layout()->spacing()) : 0;
    const int besideText = margins.left() + margins.right() + (icon ? icon->sizeHint().width() + spacing : 0);

    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    QString shownTitle = box->windowTitle();
    if (!QGuiApplication::applicationDisplayName().isEmpty())
        shownTitle += QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
    const int titleBar = QFontMetrics(titleFont).horizontalAdvance(shownTitle) + titleBarControlsWidth;

    const QFontMetrics textMetrics(box->font());
    const int text = std::max(std::min(widestLine(textMetrics, box->informativeText()), readableTextWidth),
                              widestLine(QFontMetrics(title->font()), box->text()));
    int wanted = std::max(titleBar, besideText + text);
    const QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen();
    if (screen)
        wanted = std::min(wanted, screen->availableGeometry().width() * 9 / 10);
    title->setMinimumWidth(std::max(0, wanted - besideText));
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
    widenForItsTexts(box, window);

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
        box->setDefaultButton(buttons.value(request.defaultButton, buttons.first()));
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
