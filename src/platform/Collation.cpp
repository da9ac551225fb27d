#include "platform/Collation.h"

namespace {

QCollator makeCollator(bool numeric)
{
    QCollator collator(Collation::effectiveLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(numeric);
    collator.setIgnorePunctuation(false);
    return collator;
}

} // namespace

QLocale Collation::effectiveLocale()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

const QCollator &Collation::standardCollator()
{
    thread_local const QCollator collator = makeCollator(true);
    return collator;
}

const QCollator &Collation::caseInsensitiveCollator()
{
    thread_local const QCollator collator = makeCollator(false);
    return collator;
}

int Collation::localizedStandardCompare(const QString &a, const QString &b)
{
    return standardCollator().compare(a, b);
}

int Collation::localizedCaseInsensitiveCompare(const QString &a, const QString &b)
{
    return caseInsensitiveCollator().compare(a, b);
}
