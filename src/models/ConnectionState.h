#pragma once

#include <QMetaType>
#include <QString>

// The state of a live connection. Only a failed connection carries a text:
// the message describing the failure.
class ConnectionState
{
public:
    enum class Kind { disconnected, connecting, connected, error };

    ConnectionState() = default;
    static ConnectionState disconnected() { return ConnectionState(Kind::disconnected); }
    static ConnectionState connecting() { return ConnectionState(Kind::connecting); }
    static ConnectionState connected() { return ConnectionState(Kind::connected); }
    static ConnectionState error(const QString &message) { return ConnectionState(Kind::error, message); }

    Kind kind() const { return m_kind; }
    bool isConnected() const { return m_kind == Kind::connected; }
    // Empty unless the kind is error.
    QString errorMessage() const { return m_message; }

    bool operator==(const ConnectionState &other) const = default;

private:
    explicit ConnectionState(Kind kind, const QString &message = {}) : m_kind(kind), m_message(message) { }

    Kind m_kind = Kind::disconnected;
    QString m_message;
};

Q_DECLARE_METATYPE(ConnectionState)
