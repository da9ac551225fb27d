#pragma once

#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

// The pieces both Google Drive connection sheets are made of, so the two
// look and read alike.
namespace ConnectionSheetParts {

// The sheet's bold title line.
QLabel *title(const QString &text, QWidget *parent);
QFrame *divider(QWidget *parent);
// A form label with an information button whose tooltip says what the field is.
QWidget *labelWithInfo(const QString &label, const QString &info, QWidget *parent);
// Cancel on the left, the confirming button on the right.
QHBoxLayout *buttonRow(QPushButton *cancel, QPushButton *confirm);

}
