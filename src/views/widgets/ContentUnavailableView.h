#pragma once

#include <QString>
#include <QWidget>

// The placeholder where content cannot be shown: a large symbol, a bold
// title and an optional wrapped description, centred in the space given.
// Colours are taken from the current theme each time it paints.
class ContentUnavailableView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int symbolSize = 44;

    ContentUnavailableView(QString title, QString symbol, QString description = QString(), QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString description() const { return m_description; }
    // Light ink on a dark ground whatever the theme (the image viewer's black area).
    void setOnDarkBackground(bool onDark);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont() const;
    QRect descriptionRect(int width) const;

    QString m_title;
    QString m_symbol;
    QString m_description;
    bool m_onDark = false;
};
