#pragma once

#include "platform/DiskUsageTool.h"
#include "platform/VolumeStorageInfo.h"

#include <QCoroTask>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class SecondaryLabel;
class StorageUsageBar;

// How full the volume of a path is: its name, format and encryption, the
// space available out of the total, a usage bar with a legend, and a button
// that opens the desktop's disk-usage tool (hidden when none is installed).
// A spinner shows until the first read; "Storage Unavailable" when a read
// gives nothing. Read off the GUI thread, again every 15 seconds while shown;
// a read that finishes after the block was hidden or pointed elsewhere is dropped.
class VolumeStorageDetails : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds refreshInterval{15};
    enum class State { loading, shown, unavailable };

    explicit VolumeStorageDetails(QWidget *parent = nullptr);

    // The figures of the previous volume stay until the new one is read.
    void setVolume(const QString &path);
    QString volume() const { return m_volume; }

    State state() const { return m_state; }
    const std::optional<VolumeStorageInfo> &info() const { return m_info; }
    // Shows a read's result: the figures, or the unavailable state.
    void applyResult(const std::optional<VolumeStorageInfo> &info, const std::optional<DiskUsageTool::Entry> &tool);

    QPushButton *storageSettingsButton() const { return m_settingsButton; }
    void openStorageSettings();

Q_SIGNALS:
    void refreshed(); // after each applied read

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QCoro::Task<> refresh();
    void startRefresh();
    void setLegendRow(QWidget *row, qint64 bytes);

    QString m_volume;
    quint64 m_generation = 0;
    QTimer m_timer;
    State m_state = State::loading;
    std::optional<VolumeStorageInfo> m_info;
    std::optional<DiskUsageTool::Entry> m_tool;

    QStackedWidget *m_pages;
    QWidget *m_loadingPage;
    QWidget *m_unavailablePage;
    QWidget *m_shownPage;
    QLabel *m_icon;
    QLabel *m_name;
    SecondaryLabel *m_subtitle;
    QLabel *m_available;
    SecondaryLabel *m_ofTotal;
    StorageUsageBar *m_bar;
    QWidget *m_usedRow;
    QWidget *m_purgeableRow;
    QWidget *m_freeRow;
    QPushButton *m_settingsButton;
};
