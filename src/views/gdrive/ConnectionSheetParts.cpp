/*
 * Makes the widgets and layouts that connection sheets share, and runs their save step. The
 * factories only build and hand back, while saveAndClose() suspends during the save and touches
 * the sheet afterwards only if it still exists.
 */
#include "views/gdrive/ConnectionSheetParts.h"

#include "models/ModelContext.h"
#include "views/settings/SettingsForm.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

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
    // The form helper is not given a parent, so the row is adopted here.
    QWidget *row = SettingsForm::labelWithInfo(label, info);
    row->setParent(parent);
    return row;
}

QHBoxLayout *ConnectionSheetParts::buttonRow(QPushButton *cancel, QPushButton *confirm)
{
    // Created without a parent; the layout it is added to takes ownership.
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
    // Has to come before confirm and canSave are used, since both may depend on the sheet.
    if (!sheet)
        co_return false;
    // Asked afresh instead of simply switched on, because the fields may have changed during the
    // save.
    confirm->setEnabled(canSave());
    if (stored)
        sheet->accept();
    co_return stored;
}
