#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QPushButton;

// The set-up panel that stands in for the Drive for desktop connection form
// while no account folder exists: what the sync application is for and
// three steps, with a button that opens the help page and one that looks
// for account folders again. Holds no state of its own.
class GoogleDriveInstallSteps : public QWidget
{
    Q_OBJECT
public:
    using OpenURL = std::function<void(const QUrl &)>;

    // openURL defaults to the desktop's handler, with an alert when it fails.
    explicit GoogleDriveInstallSteps(std::function<void()> onCheckAgain, OpenURL openURL = {}, QWidget *parent = nullptr);

    QPushButton *downloadButton() const { return m_download; }
    QPushButton *checkAgainButton() const { return m_checkAgain; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *m_download = nullptr;
    QPushButton *m_checkAgain = nullptr;
};
