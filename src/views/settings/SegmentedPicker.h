#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QAbstractButton;

// A row of joined segments of which one is chosen, for settings with a few
// named choices (Theme, Pane Layout).
class SegmentedPicker : public QWidget
{
    Q_OBJECT
public:
    explicit SegmentedPicker(const QStringList &titles, QWidget *parent = nullptr);

    int currentIndex() const;
    // Shows a choice without announcing it (the setting changed elsewhere).
    void setCurrentIndex(int index);
    QAbstractButton *segment(int index) const;

Q_SIGNALS:
    // The user picked a segment, including the one already chosen.
    void activated(int index);

private:
    void restyle();

    QButtonGroup *m_group;
};
