#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ModelContext;
class PersistentModel;

// How each field type is kept in an SQLite column. Dates are whole
// milliseconds since the Unix epoch, so they come back exactly as written.
namespace StoredValue {

template <typename T>
struct Codec;

template <>
struct Codec<QString>
{
    static constexpr auto sqlType = "TEXT";
    static constexpr bool optional = false;
    // The SQLite driver binds a null QString as NULL; an empty text must stay a text.
    static QVariant toSql(const QString &value)
    {
        return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
    }
    static QString fromSql(const QVariant &value) { return value.toString(); }
};

template <>
struct Codec<qint64>
{
    static constexpr auto sqlType = "INTEGER";
    static constexpr bool optional = false;
    static QVariant toSql(qint64 value) { return QVariant(value); }
    static qint64 fromSql(const QVariant &value) { return value.toLongLong(); }
};

template <>
struct Codec<bool>
{
    static constexpr auto sqlType = "INTEGER";
    static constexpr bool optional = false;
    static QVariant toSql(bool value) { return QVariant(qint64(value ? 1 : 0)); }
    static bool fromSql(const QVariant &value) { return value.toLongLong() != 0; }
};

template <>
struct Codec<double>
{
    static constexpr auto sqlType = "REAL";
    static constexpr bool optional = false;
    static QVariant toSql(double value) { return QVariant(value); }
    static double fromSql(const QVariant &value) { return value.toDouble(); }
};

template <>
struct Codec<QDateTime>
{
    static constexpr auto sqlType = "INTEGER";
    static constexpr bool optional = false;
    static QVariant toSql(const QDateTime &value) { return QVariant(value.toMSecsSinceEpoch()); }
    static QDateTime fromSql(const QVariant &value)
    {
        return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), QTimeZone::utc());
    }
};

template <typename T>
struct Codec<std::optional<T>>
{
    static constexpr auto sqlType = Codec<T>::sqlType;
    static constexpr bool optional = true;
    static QVariant toSql(const std::optional<T> &value) { return value ? Codec<T>::toSql(*value) : QVariant(); }
    static std::optional<T> fromSql(const QVariant &value)
    {
        if (value.isNull())
            return std::nullopt;
        return Codec<T>::fromSql(value);
    }
};

} // namespace StoredValue

// One field of a model as a column of the model's table, named after the field.
struct AttributeDescription
{
    QString name;
    QString sqlType;
    bool optional = false;
    bool unique = false;
    QVariant defaultValue; // the column's DEFAULT when valid
    std::function<QVariant(const PersistentModel &)> read;
    // Sets the field from a stored row, without notifying or marking a change.
    std::function<void(PersistentModel &, const QVariant &)> load;
};

struct AttributeOptions
{
    bool unique = false;
    QVariant defaultValue;
};

// A model type of the store's schema: its table and columns, and how to make an empty object to load a row into.
struct EntityDescription
{
    QString name;
    std::vector<AttributeDescription> attributes;
    std::function<std::unique_ptr<PersistentModel>()> make;
};

// The base of every persistent model. Each field has its own change signal,
// emitted only when an assignment really changes the value; changed() follows
// each of them. Assignments reach the disk with the next save of the model
// context that holds the object, which also owns it. Two model objects are the
// same record exactly when they are the same object: a context never hands out
// two objects for one row.
class PersistentModel : public QObject
{
    Q_OBJECT
public:
    ~PersistentModel() override;

    virtual const EntityDescription &entity() const = 0;

    // The row's key in its table; 0 until a save has written the object.
    qint64 persistentId() const { return m_persistentId; }
    // Whether an assignment happened since the object was loaded or last saved.
    bool hasChanges() const { return m_hasChanges; }
    bool isDeleted() const { return m_deleted; }
    ModelContext *modelContext() const { return m_context; }

    // A new random (version 4) UUID in the standard 36-character upper-case form.
    static QString newUuidText();

    // The column of one field, for a model type's entity description; the
    // column type and whether it may be NULL follow from the field's type.
    template <typename Model, typename T>
    static AttributeDescription attribute(const char *name, T Model::*member, const AttributeOptions &options = {})
    {
        using Codec = StoredValue::Codec<T>;
        AttributeDescription description;
        description.name = QString::fromLatin1(name);
        description.sqlType = QString::fromLatin1(Codec::sqlType);
        description.optional = Codec::optional;
        description.unique = options.unique;
        description.defaultValue = options.defaultValue;
        description.read = [member](const PersistentModel &model) {
            return Codec::toSql(static_cast<const Model &>(model).*member);
        };
        description.load = [member](PersistentModel &model, const QVariant &value) {
            static_cast<Model &>(model).*member = Codec::fromSql(value);
        };
        return description;
    }

Q_SIGNALS:
    void changed();

protected:
    PersistentModel();

    // Stores the value and notifies, unless it equals the stored one.
    template <typename Model, typename T, typename U>
    void assign(T &field, U &&value, void (Model::*notify)())
    {
        if (field == value)
            return;
        field = std::forward<U>(value);
        m_hasChanges = true;
        Q_EMIT(static_cast<Model *>(this)->*notify)();
        Q_EMIT changed();
    }

private:
    friend class ModelContext;

    qint64 m_persistentId = 0;
    bool m_hasChanges = false;
    bool m_deleted = false;
    ModelContext *m_context = nullptr;
};
