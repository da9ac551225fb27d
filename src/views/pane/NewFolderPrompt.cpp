/*
 * Asks for a folder name in a dialog and hands the checked answer back through a coroutine. run
 * builds the dialog, ties its finished and destroyed signals to one answer object, waits for the
 * first of them, then trims and checks the text. The dialog applies the same nameProblem test
 * before it closes, so a refused name keeps it open for another try.
 */
#include "views/pane/NewFolderPrompt.h"

#include "platform/PathText.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/HoverableStyle.h"

#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int fieldWidth = 260;
constexpr int fieldHeight = 24;

// Carries the dialog's answer out even when the dialog dies with its window
// before it was answered, so the waiting caller always resumes.
class PromptAnswer : public QObject
{
    Q_OBJECT
public:
    bool delivered = false;
    bool confirmed = false;
    QString text;

    // The first call wins, so a destroyed signal that follows finished cannot replace a confirmed
    // name. The fields are set before the signal goes out because the waiting coroutine reads them
    // as soon as it wakes.
    void deliver(bool accepted, const QString &typed)
    {
        if (delivered)
            return;
        delivered = true;
        confirmed = accepted;
        text = typed;
        Q_EMIT answered();
    }

Q_SIGNALS:
    void answered();
};

class NewFolderDialog : public QDialog
{
public:
    NewFolderDialog(QWidget *parent, const QString &destination, const QString &initialName)
        : QDialog(parent)
    {
        setObjectName(QString::fromLatin1(NewFolderPrompt::dialogObjectName));
        setWindowTitle(tr("New Folder"));

        auto *message = new QLabel(tr("New Folder"), this);
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);

        auto *informative = new QLabel(QStringLiteral("Create a new folder in \u201C%1\u201D.").arg(destination), this);
        informative->setWordWrap(true);

        m_field = new QLineEdit(initialName, this);
        m_field->setObjectName(QString::fromLatin1(NewFolderPrompt::fieldObjectName));
        m_field->setPlaceholderText(tr("Folder name"));
        m_field->setFixedSize(fieldWidth, fieldHeight);
        m_field->selectAll();
        // textEdited fires for the user's own edits, so the first change to a refused name takes
        // the error away.
        connect(m_field, &QLineEdit::textEdited, this, &NewFolderDialog::clearProblem);

        m_problem = new QLabel(this);
        m_problem->setObjectName(QString::fromLatin1(NewFolderPrompt::problemObjectName));
        QPalette red = m_problem->palette();
        red.setColor(QPalette::WindowText, AppPalette::current().error);
        m_problem->setPalette(red);
        m_problem->setWordWrap(true);
        m_problem->hide();

        auto *buttons = new QDialogButtonBox(this);
        QPushButton *create = buttons->addButton(tr("Create"), QDialogButtonBox::AcceptRole);
        buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
        create->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto *layout = new QVBoxLayout(this);
        layout->addWidget(message);
        layout->addWidget(informative);
        layout->addSpacing(4);
        layout->addWidget(m_field);
        layout->addWidget(m_problem);
        layout->addWidget(buttons);
        // Ties the dialog to its size hint, so it grows when the problem label appears and shrinks
        // again when the label is hidden.
        layout->setSizeConstraint(QLayout::SetFixedSize);

        m_field->setFocus();
    }

    QString typedName() const { return m_field->text(); }

    // The button box is connected to QDialog::accept, which is virtual, so Create lands here. A
    // blank name has no problem and closes the dialog too; run then turns it into no answer.
    void accept() override
    {
        const QString problem = NewFolderPrompt::nameProblem(typedName().trimmed());
        if (problem.isEmpty()) {
            QDialog::accept();
            return;
        }
        showProblem(problem);
    }

private:
    // Typed input fails in place: a red frame, a short reason and a shake,
    // never a second alert on top of this one.
    void showProblem(const QString &problem)
    {
        m_problem->setText(problem);
        m_problem->show();
        m_field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 3px; }")
                                   .arg(AppPalette::current().error.name()));
        m_field->setFocus();
        if (!HoverableStyle::reduceMotion())
            shake();
    }

    void clearProblem()
    {
        // The label's hidden flag doubles as the record that a refusal is showing, so ordinary
        // typing skips the style reset.
        if (m_problem->isHidden())
            return;
        m_problem->hide();
        m_field->setStyleSheet(QString());
    }

    void shake()
    {
        auto *animation = new QPropertyAnimation(m_field, "pos", this);
        const QPoint at = m_field->pos();
        animation->setDuration(300);
        // The keys at 1/6 to 5/6 put the field at +6, -6, +6, -6 and +6 pixels; the first and last
        // keys hold its starting place, so it ends where it began.
        animation->setKeyValueAt(0.0, at);
        for (int step = 1; step < 6; ++step)
            animation->setKeyValueAt(step / 6.0, at + QPoint(step % 2 ? 6 : -6, 0));
        animation->setKeyValueAt(1.0, at);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

    QLineEdit *m_field = nullptr;
    QLabel *m_problem = nullptr;
};

}

namespace NewFolderPrompt {

// With "Docs" and "Docs 2" taken, the loop tries n = 2, then returns "Docs 3". The comparison is
// exact, so "docs" does not count as "Docs".
QString uniqueFolderName(const QString &base, const QSet<QString> &existing)
{
    if (!existing.contains(base))
        return base;
    for (qint64 n = 2;; ++n) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!existing.contains(candidate))
            return candidate;
    }
}

QString nameProblem(const QString &name)
{
    // A blank field is not an error while typing; the prompt simply answers nothing for it.
    return name.isEmpty() ? QString() : PathText::folderNameProblem(name);
}

QCoro::Task<std::optional<QString>> run(QWidget *window, QString destination, QSet<QString> existingNames)
{
    // The coroutine frame owns the answer. Both connections below use it as their context object,
    // so they are cut when it is destroyed and their raw pointer is not used after that.
    auto answer = std::make_unique<PromptAnswer>();
    QPointer<NewFolderDialog> dialog =
        new NewFolderDialog(window, destination, uniqueFolderName(QString(), existingNames));
    PromptAnswer *sink = answer.get();
    QObject::connect(dialog, &QDialog::finished, sink, [sink, dialog](int result) {
        sink->deliver(result == QDialog::Accepted, dialog ? dialog->typedName() : QString());
    });
    QObject::connect(dialog, &QObject::destroyed, sink, [sink] { sink->deliver(false, QString()); });

    if (window) {
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        // An answer given before the wait begins would emit its signal with nobody listening, and
        // the coroutine would then wait forever.
        if (!sink->delivered)
            co_await qCoro(sink, &PromptAnswer::answered);
    } else {
        // exec returns after the dialog has closed, so the answer is already delivered and there
        // is nothing to await.
        dialog->exec();
    }
    // The dialog may have gone with its window. Deletion is deferred because the coroutine can be
    // resumed from inside the dialog's own finished signal.
    if (dialog)
        dialog->deleteLater();

    if (!answer->confirmed)
        co_return std::nullopt;
    // The answer holds the text as typed, so it is trimmed here just as accept trimmed it for its
    // check.
    const QString name = answer->text.trimmed();
    if (name.isEmpty() || !nameProblem(name).isEmpty())
        co_return std::nullopt;
    co_return name;
}

}

#include "NewFolderPrompt.moc"
