#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

// One cache of the cache data sheet: its name with what it holds under it,
// the size it takes, and a folder and a trash button.
class CacheRowView : public QWidget
{
    Q_OBJECT
public:
    static constexpr auto revealToolTip = "Show in File Manager";
    static constexpr auto clearToolTip = "Clear cache";

    CacheRowView(const QString &title, std::function<void()> onReveal, std::function<void()> onClear,
                 QWidget *parent = nullptr);

    void setSubtitle(const QString &subtitle);
    void setSize(qint64 bytes);

    QString title() const;
    QString subtitle() const;
    QString sizeText() const;
    QToolButton *revealButton() const { return m_reveal; }
    QToolButton *clearButton() const { return m_clear; }

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_size;
    QToolButton *m_reveal;
    QToolButton *m_clear;
};
