/*
 * Holds the models' constructor and destructor and makes their upper-case UUID texts.
 */
#include "models/PersistentModel.h"

#include <QUuid>

PersistentModel::PersistentModel() = default;

PersistentModel::~PersistentModel() = default;

QString PersistentModel::newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
