#pragma once

#include <QWidget>

// The floating surface that frames a toast body: a translucent material with
// a faint border and a soft shadow, as a rounded rectangle (progress) or a
// capsule (messages). A toast never takes clicks or hover: whatever lies
// under it stays usable.
class ToastChrome : public QWidget
{
    Q_OBJECT
public:
    enum class Shape { roundedRectangle, capsule };

    static constexpr int cornerRadius = 12;
    // Room around the surface for its shadow.
    static constexpr int shadowMargin = 10;

    ToastChrome(QWidget *body, Shape shape, QWidget *parent = nullptr);

    QWidget *body() const { return m_body; }
    Shape shape() const { return m_shape; }
    // The drawn surface inside the widget, without the shadow's room.
    QRect surfaceRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_body;
    Shape m_shape;
};
