#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class FolderSizeStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class UserDefaults;

// The Advanced tab of the Settings window: watching open folders, how many
// folder sizes the store keeps (with the memory that takes), how long copies
// of opened remote files are kept, and the diagnostic log (show it in the
// file manager or in a pane, or export a copy).
//
// The limit is edited as a draft and applied once editing pauses, or at once
// when the tab goes away: clamped into range, stored, the store trimmed to it
// and the change logged. A value the store already has is not applied again.
class AdvancedSettingsTab : public QWidget
{
    Q_OBJECT
public:
    // What the tab asks of the desktop, replaceable in tests.
    struct Actions
    {
        // Shows the file selected in the desktop's file manager.
        std::function<void(const QString &path)> revealInFileManager;
        // Asks where to export to; nothing when the user cancels.
        std::function<std::optional<QString>(QWidget *parent, const QString &proposedName)> chooseExportDestination;

        static Actions desktop();
    };

    static constexpr qint64 defaultLimit = 20000;
    static constexpr qint64 lowestLimit = 5000;
    static constexpr qint64 highestLimit = 500000;
    static constexpr qint64 bytesPerFolderSize = 160;
    static constexpr std::chrono::milliseconds defaultSaveDebounce{700};

    AdvancedSettingsTab(UserDefaults &defaults, FolderSizeStore &store, Actions actions, QWidget *parent = nullptr);

    static qint64 clampedLimit(qint64 draft);
    // The memory that many folder sizes take: max(draft, 0) entries, before clamping.
    static qint64 memoryEstimate(qint64 draft);
    // The number typed in the field, read in the locale's format; digits
    // beyond the 64-bit range read as the largest (or smallest) number, text
    // that is no number as nothing.
    static std::optional<qint64> parseDraft(const QString &text);
    static QString draftText(qint64 draft);

    qint64 draft() const { return m_draft; }
    // Edits the draft as typing does: shown in the field, applied after the pause.
    void editDraft(qint64 draft);
    void setSaveDebounce(std::chrono::milliseconds interval);
    bool isApplyPending() const { return m_debounce.isActive(); }
    void applyCacheLimit();

    void showLogInFileManager();
    void showLogInCorvanthel();
    void exportDiagnosticLog();

    QCheckBox *autoRefreshToggle() const { return m_autoRefresh; }
    QLineEdit *limitField() const { return m_limitField; }
    QLabel *memoryEstimateLabel() const { return m_memoryEstimate; }
    QComboBox *retentionPicker() const { return m_retention; }

Q_SIGNALS:
    // An export ended; a failed one tells why.
    void exportFinished(bool succeeded, const QString &error);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setDraft(qint64 draft);
    void editDraftFromField(qint64 draft);
    void showMemoryEstimate();
    static QCoro::Task<> exportLog(QPointer<AdvancedSettingsTab> self, QString logFile, QString destination);

    UserDefaults &m_defaults;
    FolderSizeStore &m_store;
    Actions m_actions;
    qint64 m_draft = defaultLimit;
    QTimer m_debounce;

    QCheckBox *m_autoRefresh;
    QLineEdit *m_limitField;
    QLabel *m_memoryEstimate;
    QComboBox *m_retention;
};
