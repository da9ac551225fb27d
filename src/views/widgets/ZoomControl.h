#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class ToolbarIconButton;
class ZoomLevel;

// The status bar's zoom buttons with the percentage between them. Its bounds
// are always 0.5 and 2.0, whatever the list's key and scroll capture uses.
// A double click on the percentage resets to 100 %.
class ZoomControl : public QWidget
{
    Q_OBJECT
public:
    explicit ZoomControl(ZoomLevel *zoomLevel, QWidget *parent = nullptr);

    ToolbarIconButton *zoomOutButton() const { return m_zoomOut; }
    ToolbarIconButton *zoomInButton() const { return m_zoomIn; }
    QLabel *percentLabel() const { return m_percent; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    QPointer<ZoomLevel> m_zoomLevel;
    ToolbarIconButton *m_zoomOut;
    QLabel *m_percent;
    ToolbarIconButton *m_zoomIn;
};
