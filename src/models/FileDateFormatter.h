#pragma once

#include <QDateTime>
#include <QFont>
#include <QList>
#include <QString>

// The one way every file list and the details panel show a file date (medium
// date, short time), and the width the Modified column needs for such dates.
namespace FileDateFormatter {

QString string(qint64 msecsSinceEpoch);
QString string(const QDateTime &dateTime);

// The Modified column's width for dates drawn in the application font of
// this point size: the widest of a year's sample dates, rounded up, plus 8.
// Measured once per size; later calls answer from a cache that keeps no
// watch on font or locale changes.
double modifiedColumnWidth(double pointSize);

// The parts of modifiedColumnWidth: the sample dates (the 30th of every month
// that has one, at 11:59 and 23:59 local time), and the width for a font and
// a list of dates (8 when the list is empty).
QList<QDateTime> columnWidthSampleDates();
double columnWidthForDates(const QFont &font, const QList<QDateTime> &dates);

}
