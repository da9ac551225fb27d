#pragma once

#include "models/EnumText.h"

#include <optional>

// The columns a file list can be ordered by. The texts are also the column
// identifiers of the tables and the keys their headers report.
enum class FileSortField { name, size, onDisk, modified };

template <>
struct EnumTexts<FileSortField> {
    static constexpr std::array texts{"name", "size", "onDisk", "modified"};
};

struct FileSortOrder
{
    FileSortField field = FileSortField::name;
    bool ascending = true;

    bool operator==(const FileSortOrder &other) const = default;
};

// The order after a click on a column's header: the column's own direction
// the first time (names A to Z; sizes largest and dates newest first), the
// other direction when the column sorts the table already.
inline FileSortOrder sortOrderAfterHeaderClick(const std::optional<FileSortOrder> &current, FileSortField field)
{
    FileSortOrder order{field, field == FileSortField::name};
    if (current && current->field == field)
        order.ascending = !current->ascending;
    return order;
}
