#pragma once

#include <QHeaderView>

// The header of a table that sits in a pane card: the section titles
// without column dividers or the native bottom border, and one hairline at
// the bottom. The section given as the leading inset section (the Name
// column) draws its title 6 pixels further in, in every layout direction.
class CardTableHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    static constexpr int leadingInset = 6;
    static constexpr int titlePadding = 6;

    explicit CardTableHeaderView(QWidget *parent = nullptr);

    // -1 for none; 0 (the first column) when created.
    void setLeadingInsetSection(int logicalIndex);
    int leadingInsetSection() const { return m_leadingInsetSection; }

    // The rectangle a section's title is drawn in.
    QRect titleRect(const QRect &sectionRect, int logicalIndex) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    QSize sizeHint() const override;

private:
    int m_leadingInsetSection = 0;
};
