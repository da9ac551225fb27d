#pragma once

#include <QWidget>

// The card around a pane's sidebar or inspector. `innerEdge` is the card's
// edge that faces the pane content. In this look the card adds nothing: its
// content fills it, without background, outline or margin, and the split's
// divider separates it from the content.
class SidePanelCard : public QWidget
{
    Q_OBJECT
public:
    enum class Edge { leading, trailing };

    SidePanelCard(Edge innerEdge, QWidget *content, QWidget *parent = nullptr);

    Edge innerEdge() const { return m_innerEdge; }
    QWidget *content() const { return m_content; }
    // Puts new content in the card; the previous content is deleted.
    void setContent(QWidget *content);

private:
    Edge m_innerEdge;
    QWidget *m_content = nullptr;
};
