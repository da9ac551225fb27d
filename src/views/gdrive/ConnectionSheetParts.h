#pragma once

#include "services/remote/ConnectionEditing.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>

class ModelContext;
class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

// The pieces the connection sheets are made of, so they look, read and save alike.
namespace ConnectionSheetParts {

// The sheet's bold title line.
QLabel *title(const QString &text, QWidget *parent);
QFrame *divider(QWidget *parent);
// A form label with the "What is this?" button whose popover says what the field is.
QWidget *labelWithInfo(const QString &label, const QString &info, QWidget *parent);
// Cancel on the left, the confirming button on the right.
QHBoxLayout *buttonRow(QPushButton *cancel, QPushButton *confirm);
// The confirming button's action: the confirm button is off while the edit
// is saved; then the sheet closes, or stays open (the reason shown) with the
// button as canSave says. True when saved and the sheet still there.
QCoro::Task<bool> saveAndClose(QPointer<QDialog> sheet, ModelContext &context, ConnectionEditing::Edit edit,
                               QPushButton *confirm, std::function<bool()> canSave);

}
