#pragma once

#include <QWidget>

// One numbered step of the Drive for desktop set-up panel: a badge with the
// number in the accent colour, the title over its explanation, and an
// optional action at the trailing end. Read out as "Step N: title. detail".
class GoogleDriveInstallStepRow : public QWidget
{
    Q_OBJECT
public:
    GoogleDriveInstallStepRow(int number, const QString &title, const QString &detail, QWidget *action = nullptr,
                              QWidget *parent = nullptr);

    QWidget *action() const { return m_action; }

private:
    QWidget *m_action = nullptr;
};
