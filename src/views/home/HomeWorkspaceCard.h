#pragma once

#include "models/Workspace.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>

#include <functional>

class HomeCardIcon;
class HomeCardStyle;
class HomeTextLabel;

// A saved workspace on the home page: its layout symbol, name, summary and
// one short line per pane. The whole card, margin included, is one button.
class HomeWorkspaceCard : public QAbstractButton
{
    Q_OBJECT
public:
    HomeWorkspaceCard(Workspace *workspace, std::function<void()> action, QWidget *parent = nullptr);

    Workspace *workspace() const { return m_workspace; }
    HomeCardStyle *cardStyle() const { return m_style; }
    HomeCardIcon *layoutIcon() const { return m_icon; }
    HomeTextLabel *nameLabel() const { return m_name; }
    HomeTextLabel *summaryLabel() const { return m_summary; }
    const QList<HomeTextLabel *> &paneLines() const { return m_paneLines; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<Workspace> m_workspace;
    HomeCardStyle *m_style;
    HomeCardIcon *m_icon;
    HomeTextLabel *m_name;
    HomeTextLabel *m_summary;
    QWidget *m_paneRow;
    QList<HomeTextLabel *> m_paneLines;
    bool m_refreshPending = false;
};
