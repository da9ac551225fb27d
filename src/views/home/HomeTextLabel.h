#pragma once

#include <QWidget>

// One line of card text that shortens itself (at its head, middle or end)
// to the width it gets, in an ink of the current theme looked up at each
// paint, optionally after a small symbol. The full text stays readable
// through text() whatever is shown.
class HomeTextLabel : public QWidget
{
    Q_OBJECT
public:
    enum class Ink { primary, secondary, tertiary, success };
    enum class Font { largeTitle, headline, callout, caption };

    HomeTextLabel(const QString &text, Font font, Ink ink, Qt::TextElideMode elide, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // What is drawn at the current width.
    QString shownText() const;

    // The font of a text style, from the application font.
    static QFont styleFont(Font font, const QFont &base);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int symbolWidth() const;

    QString m_text;
    QString m_symbol;
    Font m_font;
    Ink m_ink;
    Qt::TextElideMode m_elide;
};
