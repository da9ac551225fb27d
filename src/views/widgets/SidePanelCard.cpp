/*
 * Holds one content widget in a layout without margins and deletes the old widget when another
 * replaces it.
 */
#include "views/widgets/SidePanelCard.h"

#include <QVBoxLayout>

SidePanelCard::SidePanelCard(Edge innerEdge, QWidget *content, QWidget *parent)
    : QWidget(parent), m_innerEdge(innerEdge)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setContent(content);
}

void SidePanelCard::setContent(QWidget *content)
{
    // Setting the same widget again must not reach the delete below.
    if (content == m_content)
        return;
    delete m_content;
    m_content = content;
    if (content)
        layout()->addWidget(content);
}
