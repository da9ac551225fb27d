/*
 * Builds pairs of read and write closures over a number, kept either under a settings key or in
 * memory, and reads stored numbers with a fallback.
 */
#include "views/widgets/ValueBinding.h"

#include "platform/UserDefaults.h"

#include <cmath>
#include <memory>

double storedNumber(const UserDefaults &defaults, const QString &key, double fallback)
{
    const QVariant value = defaults.value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // Text such as "nan" or "inf" converts successfully, so the finite check is needed as well.
    return ok && std::isfinite(number) ? number : fallback;
}

ValueBinding ValueBinding::userDefault(UserDefaults &defaults, const QString &key, double fallback)
{
    // The closures keep only this pointer, so the store must outlive the binding.
    UserDefaults *store = &defaults;
    return {[store, key, fallback] { return storedNumber(*store, key, fallback); },
            [store, key](double value) { store->setValue(key, value); }};
}

ValueBinding ValueBinding::constant(double initial)
{
    // Copies of the binding share this one number.
    auto value = std::make_shared<double>(initial);
    return {[value] { return *value; }, [value](double v) { *value = v; }};
}
