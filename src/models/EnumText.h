#pragma once

#include <QHashFunctions>
#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>

// Enumerations that are stored or exchanged as text declare their texts once,
// beside the enum, as a specialisation of EnumTexts listing one text per
// enumerator in declaration order (enumerators run 0, 1, 2…):
//
//     enum class ViewMode { singlePane, dualPane };
//     template <> struct EnumTexts<ViewMode> {
//         static constexpr std::array texts{"singlePane", "dualPane"};
//     };
//
// The one pair of conversions below then serves every such enum, so the two
// directions can never disagree.
template <typename Enum>
struct EnumTexts;

template <typename Enum>
concept TextEnum = requires { EnumTexts<Enum>::texts; };

template <TextEnum Enum>
QString toText(Enum value)
{
    return QString::fromLatin1(EnumTexts<Enum>::texts[std::size_t(value)]);
}

// Case-sensitive; any other text, the empty one included, is no value, and a
// reader then takes its own default.
template <TextEnum Enum>
std::optional<Enum> enumFromText(const QString &text)
{
    const auto &texts = EnumTexts<Enum>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (text == QLatin1String(texts[i]))
            return Enum(i);
    }
    return std::nullopt;
}

// Every case, in declaration order.
template <TextEnum Enum>
constexpr auto allCases()
{
    std::array<Enum, EnumTexts<Enum>::texts.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i] = Enum(i);
    return cases;
}

template <TextEnum Enum>
size_t qHash(Enum value, size_t seed = 0) noexcept
{
    return qHash(int(value), seed);
}
