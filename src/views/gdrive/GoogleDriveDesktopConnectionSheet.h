#pragma once

#include "services/gdrive/GoogleDriveDesktopFolder.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>

class GoogleDriveConnection;
class GoogleDriveInstallSteps;
class ModelContext;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The sheet that saves a Drive for desktop account folder as a Google Drive
// connection, new or edited: a name and one of the account folders found
// under "$HOME/Library/CloudStorage". Without any account folder it shows
// the set-up steps instead, and it looks again each time the application
// becomes active. Saving stores the record only; nothing is connected.
// Looking runs off the GUI thread (an account folder may be a dead mount):
// until the first answer the form shows with no account to choose, and an
// answer overtaken by a newer look is dropped.
class GoogleDriveDesktopConnectionSheet : public QDialog
{
    Q_OBJECT
public:
    GoogleDriveDesktopConnectionSheet(ModelContext &context, GoogleDriveConnection *existing, QWidget *parent = nullptr);

    QString name() const;
    std::optional<QString> selectedPath() const { return m_selectedPath; }
    const QList<GoogleDriveDesktopFolder> &folders() const { return m_folders; }
    // The discovered folder that is selected; nothing while the selection is
    // an edited connection's folder that is no longer there.
    std::optional<GoogleDriveDesktopFolder> selectedFolder() const;
    bool canSave() const;
    bool isDuplicateName() const;
    QString defaultName(const QString &account) const;

    // Looks for account folders again (on showing, on activation, on Check
    // Again); foldersRefreshed tells when the answer is shown.
    void refreshFolders();
    // Whether a look for account folders has not answered yet.
    bool isDiscovering() const { return m_discovering; }
    // Chooses an account as the picker does.
    void selectPath(const QString &path);
    // The Add/Save button: saves and closes, or says why not and stays open.
    QCoro::Task<> save();

    QLineEdit *nameField() const { return m_name; }
    QComboBox *accountPicker() const { return m_accounts; }
    QPushButton *saveButton() const { return m_save; }
    GoogleDriveInstallSteps *installSteps() const { return m_steps; }
    bool showsInstallSteps() const;

Q_SIGNALS:
    // The answer of the latest look for account folders is shown.
    void foldersRefreshed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> discoverFolders();
    void applyFolders(QList<GoogleDriveDesktopFolder> folders);
    void handleSelectionChange(const std::optional<QString> &oldPath);
    void rebuildPicker();
    void updateState();

    ModelContext &m_context;
    QPointer<GoogleDriveConnection> m_existing;
    QList<GoogleDriveDesktopFolder> m_folders;
    // Whether any look has answered: before that, no folder is known to be missing.
    bool m_discovered = false;
    bool m_discovering = false;
    quint64 m_latestDiscovery = 0;
    std::optional<QString> m_selectedPath;
    QStackedWidget *m_content = nullptr;
    GoogleDriveInstallSteps *m_steps = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_accounts = nullptr;
    QPushButton *m_save = nullptr;
};
