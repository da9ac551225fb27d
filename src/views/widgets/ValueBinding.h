#pragma once

#include <QString>

#include <functional>

class UserDefaults;

// A number a view reads and writes but its host keeps (a width in pixels, a
// ratio), usually a user-defaults key of the host's choosing.
struct ValueBinding
{
    std::function<double()> get;
    std::function<void(double)> set;

    // A key of `defaults`; a stored value that is not a finite number reads as `fallback`.
    static ValueBinding userDefault(UserDefaults &defaults, const QString &key, double fallback);
    // A value held by the binding itself.
    static ValueBinding constant(double initial);
};

// The stored number of a key, or `fallback` when it is missing or not a finite number.
double storedNumber(const UserDefaults &defaults, const QString &key, double fallback);
