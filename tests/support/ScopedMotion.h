#pragma once

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>

// Motion as a test row asks for it ("full motion", "reduced in the
// settings", "animations off on the desktop"), put back as it was afterwards.
class ScopedMotion
{
public:
    explicit ScopedMotion(const QString &motion)
        : m_styleName(QApplication::style()->name())
    {
        if (motion == QLatin1String("reduced in the settings"))
            UserDefaults::standard().setValue(QStringLiteral("reduceMotion"), true);
        else if (motion == QLatin1String("animations off on the desktop"))
            QApplication::setStyle(new StillStyle(QStyleFactory::create(m_styleName)));
    }
    ~ScopedMotion()
    {
        UserDefaults::standard().remove(QStringLiteral("reduceMotion"));
        if (dynamic_cast<StillStyle *>(QApplication::style()))
            QApplication::setStyle(m_styleName);
    }
    ScopedMotion(const ScopedMotion &) = delete;
    ScopedMotion &operator=(const ScopedMotion &) = delete;

    // The three rows, with whether things move in each.
    static void addRows()
    {
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("moves");
        QTest::newRow("full motion") << QStringLiteral("full motion") << true;
        QTest::newRow("reduced in the settings") << QStringLiteral("reduced in the settings") << false;
        QTest::newRow("animations off on the desktop") << QStringLiteral("animations off on the desktop") << false;
    }

private:
    // A desktop with widget animations turned off, as the style reports it.
    class StillStyle : public QProxyStyle
    {
    public:
        using QProxyStyle::QProxyStyle;
        int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                      QStyleHintReturn *returned) const override
        {
            if (hint == SH_Widget_Animation_Duration)
                return 0;
            return QProxyStyle::styleHint(hint, option, widget, returned);
        }
    };

    const QString m_styleName;
};
