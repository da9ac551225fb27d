#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What one running operation shows in the progress toast. Plain value; the
// running job rewrites its fields through ToastCenter as it goes.
struct ToastProgress
{
    enum class Indicator { bar, spinner };

    QString title;
    qint64 completed = 0;          // bytes done so far
    std::optional<qint64> total;   // bytes in the whole operation, once known
    Indicator indicator = Indicator::bar;

    bool operator==(const ToastProgress &other) const = default;
};
