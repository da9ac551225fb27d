#pragma once

#include <QObject>
#include <QString>

// A pane's zoom factor for its file list (1.0 = 100 %), shared by whoever
// shows or changes it: the pane keeps it in its setting, the list sizes its
// rows from it, the key and scroll capture and the status bar's control step it.
class ZoomLevel : public QObject
{
    Q_OBJECT
public:
    static constexpr double minimum = 0.5;
    static constexpr double maximum = 2.0;
    static constexpr double step = 0.1;

    explicit ZoomLevel(double value = 1.0, QObject *parent = nullptr);

    double value() const { return m_value; }
    // Notifies only when the value changes.
    void setValue(double value);

    // One step in (+1) or out (-1), kept within the bounds. A step lands on a
    // whole tenth: running sums of 0.1 drift (0.9999999999999999), and a
    // level that drifted shows and stores as a wrong percentage.
    void stepBy(int direction, double lowest = minimum, double highest = maximum);
    void reset() { setValue(1.0); }

    // "100%": the level in percent, to the nearest whole percent.
    static QString percentText(double value);

Q_SIGNALS:
    void changed(double value);

private:
    double m_value;
};
