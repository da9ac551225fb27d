#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class S3Error;

// A DeleteObjects request: up to a thousand keys in one round trip, named in
// an XML body instead of the request's path.
namespace S3DeleteBatch {

inline constexpr qsizetype maximumKeys = 1000;

// The request body naming the keys, not in quiet mode: the answer names
// each key deleted as well as each refused, so that what it deleted is
// known by name without a read of each.
QByteArray body(const QList<QString> &keys);

// Whether a batch's body can name the key: XML 1.0 carries no control
// character but tab, line feed and carriage return, nor U+FFFE, U+FFFF or a
// lone surrogate, so a key with one is deleted alone, by a request whose
// path names it (a server answers a body holding U+FFFF 500 and deletes
// nothing of the batch). Nor is a key that begins or ends with white space:
// a server's XML reader may trim it, and delete the key it then names
// ("x " taken for "x", which may be a file just written).
bool canName(const QString &key);

// Whether a failed batch says the server has no DeleteObjects, rather than
// that the objects couldn't be deleted.
bool isUnsupported(const S3Error &error);

}
