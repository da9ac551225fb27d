#pragma once

#include "models/EnumText.h"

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
