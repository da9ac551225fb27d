#pragma once

#include <QString>

#include <stdexcept>

// A failed local file operation; what() and text() carry the user-facing description.
class LocalFileError : public std::runtime_error
{
public:
    explicit LocalFileError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    {
    }
    QString text() const { return m_text; }

private:
    QString m_text;
};
