#pragma once

#include "models/PersistentModel.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class ModelContainer;

// Reads model objects from the store, takes new ones in, and writes every
// change at once on save(). It owns the objects it hands out and never gives
// two objects for one record, so a record's identity is its object's
// address. Main thread only. Failures throw ModelStoreError.
class ModelContext : public QObject
{
    Q_OBJECT
public:
    explicit ModelContext(ModelContainer &container);
    ~ModelContext() override;

    // Every record of a model type, oldest row first, then the unsaved
    // inserted ones; objects deleted but not yet saved are left out.
    template <typename Model>
    QList<Model *> fetch()
    {
        QList<Model *> models;
        for (PersistentModel *model : fetchEntity(Model::entityDescription()))
            models.append(static_cast<Model *>(model));
        return models;
    }
    template <typename Model>
    QList<Model *> fetch(const std::function<bool(const Model &)> &predicate)
    {
        QList<Model *> models = fetch<Model>();
        models.removeIf([&predicate](const Model *model) { return !predicate(*model); });
        return models;
    }

    // Takes the new object over; it is written by the next save().
    template <typename Model>
    Model *insert(std::unique_ptr<Model> model)
    {
        Model *inserted = model.get();
        insertModel(std::unique_ptr<PersistentModel>(model.release()));
        return inserted;
    }

    // Removes the record with the next save(). The object stays valid (and
    // owned by the context) so that values still pointing at it can be read.
    void remove(PersistentModel *model);

    bool hasChanges() const;
    // Writes every insertion, assignment and deletion in one transaction;
    // on failure nothing is written and the changes stay pending.
    void save();
    // Forgets every change since the last save: objects inserted since are
    // taken out (they stay valid, marked deleted, as removed ones do), removed
    // ones come back, and assigned fields read their stored values again,
    // each with its change signal. What a failed save could not write is thus
    // no longer shown as if it had been.
    void rollback();

Q_SIGNALS:
    // After a save that wrote something, with the names of the model types it touched.
    void didSave(const QStringList &entityNames);
    // After a rollback that undid something, with the names of the model types it touched.
    void didRollBack(const QStringList &entityNames);

private:
    QList<PersistentModel *> fetchEntity(const EntityDescription &entity);
    void insertModel(std::unique_ptr<PersistentModel> model);
    // Sets every field to the stored row's value, notifying for each one that differs.
    void reloadStoredValues(PersistentModel &model);

    ModelContainer &m_container;
    QHash<QString, QHash<qint64, PersistentModel *>> m_registered; // entity name, row key
    QList<PersistentModel *> m_inserted;
    QList<PersistentModel *> m_deleted;
};
