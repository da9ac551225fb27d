#include "views/gdrive/ConnectionSheetParts.h"

#include "models/ModelContext.h"
#include "views/widgets/SymbolIcons.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

QLabel *ConnectionSheetParts::title(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont headline = label->font();
    headline.setBold(true);
    label->setFont(headline);
    label->setContentsMargins(16, 12, 16, 12);
    return label;
}

QFrame *ConnectionSheetParts::divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget *ConnectionSheetParts::labelWithInfo(const QString &label, const QString &info, QWidget *parent)
{
    auto *host = new QWidget(parent);
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new QLabel(label, host));
    auto *button = new QToolButton(host);
    button->setIcon(SymbolIcons::icon(QStringLiteral("info.circle"), SymbolIcons::Ink::secondary));
    button->setAutoRaise(true);
    button->setToolTip(info);
    button->setAccessibleName(QStringLiteral("What is this?"));
    row->addWidget(button);
    return host;
}

QHBoxLayout *ConnectionSheetParts::buttonRow(QPushButton *cancel, QPushButton *confirm)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 12, 16, 12);
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(confirm);
    return row;
}

QCoro::Task<bool> ConnectionSheetParts::saveAndClose(QPointer<QDialog> sheet, ModelContext &context,
                                                    ConnectionEditing::Edit edit, QPushButton *confirm,
                                                    std::function<bool()> canSave)
{
    confirm->setEnabled(false);
    QCoro::Task<bool> saving = ConnectionEditing::save(&context, std::move(edit), sheet.data());
    const bool stored = co_await std::move(saving);
    if (!sheet)
        co_return false;
    confirm->setEnabled(canSave());
    if (stored)
        sheet->accept();
    co_return stored;
}
