#pragma once

#include "models/AppTheme.h"
#include "views/widgets/ThemeController.h"

#include <QTest>

// One data row per theme, in the column "theme", for tests that measure what
// is drawn in each.
inline void addThemeRows()
{
    QTest::addColumn<int>("theme");
    QTest::newRow("light") << int(AppTheme::light);
    QTest::newRow("dark") << int(AppTheme::dark);
}

// The theme of the row while it lives; then the one before it again.
class ScopedTheme
{
public:
    explicit ScopedTheme(int theme)
        : m_before(ThemeController::instance().theme())
    {
        ThemeController::instance().apply(AppTheme(theme));
    }
    ~ScopedTheme() { ThemeController::instance().apply(m_before); }
    ScopedTheme(const ScopedTheme &) = delete;
    ScopedTheme &operator=(const ScopedTheme &) = delete;

private:
    AppTheme m_before;
};
