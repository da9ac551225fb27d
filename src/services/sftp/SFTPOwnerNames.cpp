#include "services/sftp/SFTPOwnerNames.h"

#include <QSet>

#include <algorithm>

namespace {

QStringList unknown(const QSet<QString> &ids, const QHash<QString, QString> &known)
{
    QStringList asked;
    for (const QString &id : ids) {
        // Numbers alone reach the command: the listing read them as digits.
        const bool digits = !id.isEmpty() && std::all_of(id.cbegin(), id.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (digits && !known.contains(id))
            asked.append(id);
    }
    std::sort(asked.begin(), asked.end());
    return asked;
}

// "getent DATABASE ID…", whose lines name only the ids it knows: it ends
// with status 2 for the others, which tells nothing more.
QByteArray getent(const char *database, const QStringList &ids)
{
    if (ids.isEmpty())
        return QByteArray();
    return "getent " + QByteArray(database) + ' ' + ids.join(u' ').toLatin1() + " || :\n";
}

// The same lines read from the file itself, where a server has no getent:
// the ids compared as text, so no awk turns a large one into a number.
QByteArray fileLines(const char *file, const QStringList &ids)
{
    if (ids.isEmpty())
        return QByteArray();
    QByteArrayList matches;
    for (const QString &id : ids)
        matches.append("$3 == \"" + id.toLatin1() + '"');
    return "awk -F: '" + matches.join(" || ") + "' " + QByteArray(file) + " 2>/dev/null || :\n";
}

// "name:x:id:…", a line each, as getent prints the user and the group
// databases: the first name of each id.
void learnLines(QByteArrayView lines, const QStringList &asked, QHash<QString, QString> &into)
{
    QHash<QString, QString> named;
    for (const QByteArrayView line : QByteArray::fromRawData(lines.data(), lines.size()).split('\n')) {
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (first <= 0 || second < 0)
            continue;
        const qsizetype third = line.indexOf(':', second + 1);
        const QString id = QString::fromLatin1(line.sliced(second + 1, (third < 0 ? line.size() : third) - second - 1));
        if (!named.contains(id))
            named.insert(id, QString::fromUtf8(line.first(first)));
    }
    for (const QString &id : asked)
        into.insert(id, named.value(id, id));
}

}

SFTPOwnerNames::Asking SFTPOwnerNames::asking(const QList<RemoteFileItem> &items) const
{
    QSet<QString> users;
    QSet<QString> groups;
    for (const RemoteFileItem &item : items) {
        users.insert(item.owner);
        groups.insert(item.group);
    }
    Asking asked;
    asked.users = unknown(users, m_users);
    asked.groups = unknown(groups, m_groups);
    if (asked.users.isEmpty() && asked.groups.isEmpty())
        return asked;
    // Where getent is missing the names of the server's own files stand:
    // those of a directory service it may use are left numbers.
    asked.command = "if command -v getent >/dev/null 2>&1; then\n" + getent("passwd", asked.users) + "printf '\\000'\n"
        + getent("group", asked.groups) + "else\n" + fileLines("/etc/passwd", asked.users) + "printf '\\000'\n"
        + fileLines("/etc/group", asked.groups) + "fi\n";
    return asked;
}

void SFTPOwnerNames::learn(const Asking &asked, QByteArrayView answer)
{
    const qsizetype split = answer.indexOf('\0');
    learnLines(split < 0 ? answer : answer.first(split), asked.users, m_users);
    learnLines(split < 0 ? QByteArrayView() : answer.sliced(split + 1), asked.groups, m_groups);
}

void SFTPOwnerNames::name(QList<RemoteFileItem> &items) const
{
    for (RemoteFileItem &item : items) {
        if (const auto user = m_users.constFind(item.owner); user != m_users.cend())
            item.owner = *user;
        if (const auto group = m_groups.constFind(item.group); group != m_groups.cend())
            item.group = *group;
    }
}

void SFTPOwnerNames::clear()
{
    m_users.clear();
    m_groups.clear();
}
