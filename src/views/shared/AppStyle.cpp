/*
 * Wraps Qt's Fusion style and answers two style hints itself, leaving the others to the wrapped
 * style. install() hands a new instance to QApplication, which takes ownership of it, so nothing
 * here deletes it.
 */
#include "views/shared/AppStyle.h"

#include <QApplication>
#include <QStyleFactory>

AppStyle::AppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void AppStyle::install()
{
    QApplication::setStyle(new AppStyle);
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                        QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_ItemView_ShowDecorationSelected:
        return 1; // a selection covers the whole row, icon included
    case SH_Menu_Scrollable:
        return 1;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}
