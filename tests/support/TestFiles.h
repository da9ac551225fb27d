#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Small files with known content, written and read back by tests.
namespace TestFiles {

// Creates or replaces the file at path; false when it could not be written.
inline bool write(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The file's content, or nothing when it cannot be read.
inline QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}
