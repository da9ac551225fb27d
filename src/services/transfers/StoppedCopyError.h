#pragma once

#include "services/local/FileOperationError.h"

#include <QStringList>

// A copy of several items that failed on one of them: the items before it
// landed whole, the failed one and those after it were not copied. The
// text is the cause's, then how many items were left out, so the user
// knows the copy stopped there; copiedNames() are what the destination
// gained, so it can be shown.
class StoppedCopyError : public FileOperationError
{
public:
    StoppedCopyError(const FileOperationError &cause, QStringList copiedNames, qsizetype total)
        : FileOperationError(describe(cause.userMessage(), total - copiedNames.size(), total), cause.code())
        , m_copiedNames(std::move(copiedNames))
    {
    }

    const QStringList &copiedNames() const { return m_copiedNames; }

    static QString describe(const QString &cause, qsizetype notCopied, qsizetype total)
    {
        return cause + QStringLiteral("\n\nThe copy stopped: ") + QString::number(notCopied) + QStringLiteral(" of ")
               + QString::number(total)
               + (notCopied == 1 ? QStringLiteral(" items was not copied.") : QStringLiteral(" items were not copied."));
    }

private:
    QStringList m_copiedNames;
};
