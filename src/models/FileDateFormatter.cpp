#include "models/FileDateFormatter.h"

#include "platform/Formatting.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

QString FileDateFormatter::string(qint64 msecsSinceEpoch)
{
    return Formatting::mediumDateShortTime(msecsSinceEpoch);
}

QString FileDateFormatter::string(const QDateTime &dateTime)
{
    return Formatting::mediumDateShortTime(dateTime);
}

QList<QDateTime> FileDateFormatter::columnWidthSampleDates()
{
    QList<QDateTime> dates;
    for (int month = 1; month <= 12; ++month) {
        const QDate day(2026, month, 30);
        if (!day.isValid())
            continue;
        for (const int hour : {11, 23}) {
            const QDateTime dateTime(day, QTime(hour, 59), Qt::LocalTime);
            if (dateTime.isValid())
                dates.append(dateTime);
        }
    }
    return dates;
}

double FileDateFormatter::columnWidthForDates(const QFont &font, const QList<QDateTime> &dates)
{
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QDateTime &date : dates)
        widest = std::max(widest, metrics.horizontalAdvance(string(date)));
    return std::ceil(widest) + 8;
}

double FileDateFormatter::modifiedColumnWidth(double pointSize)
{
    static QMutex mutex;
    static QHash<double, double> widths;
    QMutexLocker locker(&mutex);
    if (const auto found = widths.constFind(pointSize); found != widths.constEnd())
        return *found;
    QFont font = QGuiApplication::font();
    font.setPointSizeF(pointSize);
    const double width = columnWidthForDates(font, columnWidthSampleDates());
    widths.insert(pointSize, width);
    return width;
}
