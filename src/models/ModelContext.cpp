/*
 * Keeps one live object per row and writes pending changes back together. Fetching files each
 * loaded object in m_registered by entity name and row key; inserting and removing fill m_inserted
 * and m_deleted, while assignments show as a flag on the object itself. save() sends all three
 * kinds to the database and settles this bookkeeping only once the transaction is through.
 * rollback() clears the lists and reads changed rows again. Removed objects stay alive as children
 * of the context until it goes.
 */
#include "models/ModelContext.h"

#include "models/ModelContainer.h"
#include "models/StoreSql.h"
#include "platform/StoredPath.h"

#include <QMetaMethod>
#include <QSet>
#include <QSqlQuery>

#include <algorithm>

using StoreSql::execute;
using StoreSql::prepare;
using StoreSql::quoted;
using StoreSql::quotedColumns;

namespace {

// Text is bound as UTF-16 and read back through it, which has no form for a
// byte of a path that is not UTF-8 (NativePath carries such a byte as a lone
// surrogate): such a text is kept as its bytes, the way the settings keep
// paths, and every other text as text, as the store always held it. SQLite
// keeps a blob in a TEXT column as it is, so no schema change is needed.
QVariant boundValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QString ? StoredPath::value(value.toString()) : value;
}

QVariant loadedValue(const AttributeDescription &attribute, const QVariant &stored)
{
    // Only a TEXT column's blob stands for a text kept as bytes; anything else is passed on as
    // read.
    if (stored.typeId() == QMetaType::QByteArray && attribute.sqlType == QLatin1String("TEXT"))
        return StoredPath::path(stored);
    return stored;
}

}

ModelContext::ModelContext(ModelContainer &container)
    : m_container(container)
{
}

ModelContext::~ModelContext() = default;

QList<PersistentModel *> ModelContext::fetchEntity(const EntityDescription &entity)
{
    const QString failure = QStringLiteral("The saved %1 records could not be read").arg(entity.name);
    QSqlQuery query(m_container.database());
    query.setForwardOnly(true);
    prepare(query,
            QStringLiteral("SELECT \"pk\", %1 FROM %2 ORDER BY \"pk\"")
                .arg(quotedColumns(entity).join(QStringLiteral(", ")), quoted(entity.name)),
            failure);
    execute(query, failure);

    // Made empty on a type's first fetch. The reference holds only while no other entity name is
    // added to m_registered.
    QHash<qint64, PersistentModel *> &registered = m_registered[entity.name];
    QList<PersistentModel *> models;
    while (query.next()) {
        const qint64 key = query.value(0).toLongLong();
        PersistentModel *model = registered.value(key);
        if (!model) {
            // A record this context has not handed out yet; a known one keeps its object and unsaved assignments.
            std::unique_ptr<PersistentModel> loaded = entity.make();
            // Column 0 is the key, so attribute i is read from column i + 1; the SELECT list has
            // to follow the order of the attributes.
            for (size_t i = 0; i < entity.attributes.size(); ++i)
                entity.attributes[i].load(*loaded, loadedValue(entity.attributes[i], query.value(int(i) + 1)));
            loaded->m_persistentId = key;
            loaded->m_context = this;
            loaded->setParent(this);
            model = loaded.release();
            registered.insert(key, model);
        }
        // A removed record keeps its row until save(), so the query still returns it.
        if (!model->m_deleted)
            models.append(model);
    }
    for (PersistentModel *model : std::as_const(m_inserted)) {
        if (model->entity().name == entity.name)
            models.append(model);
    }
    return models;
}

void ModelContext::insertModel(std::unique_ptr<PersistentModel> model)
{
    model->m_context = this;
    model->setParent(this);
    m_inserted.append(model.release());
}

void ModelContext::remove(PersistentModel *model)
{
    // Null, another context's object and one already removed are ignored, so a second call cannot
    // queue the row twice.
    if (!model || model->m_context != this || model->m_deleted)
        return;
    model->m_deleted = true;
    if (m_inserted.removeOne(model))
        return; // never written, so there is no record to delete
    // It stays in m_registered as well: otherwise a fetch before save() would load a second object
    // for the row.
    m_deleted.append(model);
}

bool ModelContext::hasChanges() const
{
    if (!m_inserted.isEmpty() || !m_deleted.isEmpty())
        return true;
    for (const auto &records : m_registered) {
        for (const PersistentModel *model : records) {
            if (model->m_hasChanges && !model->m_deleted)
                return true;
        }
    }
    return false;
}

void ModelContext::save()
{
    QList<PersistentModel *> updated;
    for (const auto &records : std::as_const(m_registered)) {
        for (PersistentModel *model : records) {
            if (model->m_hasChanges && !model->m_deleted)
                updated.append(model);
        }
    }
    if (m_inserted.isEmpty() && m_deleted.isEmpty() && updated.isEmpty())
        return;

    const QString failure = QStringLiteral("The changes could not be saved");
    QSet<QString> touched;
    QList<qint64> insertedKeys;
    // Nothing in the context changes inside the transaction; if a statement throws, the lists and
    // flags are intact for another save() or a rollback().
    StoreSql::inTransaction(m_container.database(), failure, [&] {
        QSqlQuery query(m_container.database());
        // Deletions first, so that a record can be replaced by a new one with the same uuid.
        for (const PersistentModel *model : std::as_const(m_deleted)) {
            const EntityDescription &entity = model->entity();
            prepare(query, QStringLiteral("DELETE FROM %1 WHERE \"pk\" = ?").arg(quoted(entity.name)), failure);
            query.addBindValue(model->m_persistentId);
            execute(query, failure);
            touched.insert(entity.name);
        }
        for (const PersistentModel *model : std::as_const(m_inserted)) {
            const EntityDescription &entity = model->entity();
            const QStringList placeholders(qsizetype(entity.attributes.size()), QStringLiteral("?"));
            prepare(query,
                    QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(quoted(entity.name), quotedColumns(entity).join(QStringLiteral(", ")),
                             placeholders.join(QStringLiteral(", "))),
                    failure);
            // Values are bound by position, so this loop and quotedColumns() must go through the
            // attributes in the same order.
            for (const AttributeDescription &attribute : entity.attributes)
                query.addBindValue(boundValue(attribute.read(*model)));
            execute(query, failure);
            // The key is read before the next insert replaces it, and lands at the index its model
            // has in m_inserted.
            insertedKeys.append(query.lastInsertId().toLongLong());
            touched.insert(entity.name);
        }
        for (const PersistentModel *model : std::as_const(updated)) {
            const EntityDescription &entity = model->entity();
            // The flag covers the whole object, so each column is written. With fields a and b the
            // key is the third bound value, after both assignments.
            QStringList assignments;
            for (const QString &column : quotedColumns(entity))
                assignments.append(column + QStringLiteral(" = ?"));
            prepare(query,
                    QStringLiteral("UPDATE %1 SET %2 WHERE \"pk\" = ?")
                        .arg(quoted(entity.name), assignments.join(QStringLiteral(", "))),
                    failure);
            for (const AttributeDescription &attribute : entity.attributes)
                query.addBindValue(boundValue(attribute.read(*model)));
            query.addBindValue(model->m_persistentId);
            execute(query, failure);
            touched.insert(entity.name);
        }
    });

    for (qsizetype i = 0; i < m_inserted.size(); ++i) {
        PersistentModel *model = m_inserted[i];
        model->m_persistentId = insertedKeys[i];
        model->m_hasChanges = false;
        // Registering the object under its new key lets the next fetch return it instead of
        // loading the row into another.
        m_registered[model->entity().name].insert(model->m_persistentId, model);
    }
    for (PersistentModel *model : std::as_const(updated))
        model->m_hasChanges = false;
    for (const PersistentModel *model : std::as_const(m_deleted))
        m_registered[model->entity().name].remove(model->m_persistentId);
    m_inserted.clear();
    m_deleted.clear();

    QStringList names = touched.values();
    std::sort(names.begin(), names.end());
    // Sent last, when lists and flags are settled, so a slot that fetches or asks for changes sees
    // the saved state.
    Q_EMIT didSave(names);
}

void ModelContext::rollback()
{
    QSet<QString> touched;
    for (PersistentModel *model : std::as_const(m_inserted)) {
        // These have no row to return to and are not in m_registered, so the flag is what marks
        // them as gone.
        model->m_deleted = true;
        touched.insert(model->entity().name);
    }
    m_inserted.clear();
    for (PersistentModel *model : std::as_const(m_deleted)) {
        // Still registered, so clearing the flag brings them back. This comes before the reload,
        // which marks an object deleted again if its row is gone.
        model->m_deleted = false;
        touched.insert(model->entity().name);
    }
    m_deleted.clear();

    // Gathered first, because reloading can take an entry out of m_registered, which must not
    // happen while it is being walked.
    QList<PersistentModel *> changed;
    for (const auto &records : std::as_const(m_registered)) {
        for (PersistentModel *model : records) {
            if (model->m_hasChanges)
                changed.append(model);
        }
    }
    for (PersistentModel *model : std::as_const(changed)) {
        reloadStoredValues(*model);
        touched.insert(model->entity().name);
    }

    if (touched.isEmpty())
        return;
    QStringList names = touched.values();
    std::sort(names.begin(), names.end());
    Q_EMIT didRollBack(names);
}

void ModelContext::reloadStoredValues(PersistentModel &model)
{
    const EntityDescription &entity = model.entity();
    const QString failure = QStringLiteral("The saved %1 record could not be read again").arg(entity.name);
    QSqlQuery query(m_container.database());
    query.setForwardOnly(true);
    prepare(query,
            QStringLiteral("SELECT %1 FROM %2 WHERE \"pk\" = ?")
                .arg(quotedColumns(entity).join(QStringLiteral(", ")), quoted(entity.name)),
            failure);
    query.addBindValue(model.m_persistentId);
    execute(query, failure);
    // Cleared only after the statement has run, so a failure there leaves the object marked as
    // changed.
    model.m_hasChanges = false;
    if (!query.next()) {
        // Gone from the store meanwhile: the object is what a deleted record's object is.
        model.m_deleted = true;
        m_registered[entity.name].remove(model.m_persistentId);
        return;
    }

    bool anyChanged = false;
    const QMetaObject *meta = model.metaObject();
    for (size_t i = 0; i < entity.attributes.size(); ++i) {
        const AttributeDescription &attribute = entity.attributes[i];
        const QVariant before = attribute.read(model);
        attribute.load(model, loadedValue(attribute, query.value(int(i))));
        // Both values are in their stored form, in which a null text equals an empty one.
        if (attribute.read(model) == before)
            continue;
        anyChanged = true;
        // Each field's own signal is named after it, as the models declare them.
        const QByteArray signature = attribute.name.toLatin1() + "Changed()";
        // A field called name looks for nameChanged(). Without such a signal only changed() tells
        // of it.
        const int index = meta->indexOfSignal(signature.constData());
        if (index >= 0)
            meta->method(index).invoke(&model, Qt::DirectConnection);
    }
    // Sent once for all fields, where assign() sends it after each.
    if (anyChanged)
        Q_EMIT model.changed();
}
