/*
 * currentLine builds the greeting from a clock and a pair of names, each taken from the
 * replaceable sources or, where that function is empty, from the system. The steps below it work
 * only on their arguments, so they give the same text for the same time and names.
 */
#include "services/home/HomeGreeting.h"

#include <QStringList>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace HomeGreeting {

namespace {

// The one shared instance, written by setSources and read by currentLine; it is created empty on
// first use, which means the system's clock and names.
Sources &sources()
{
    static Sources current;
    return current;
}

bool hasUpperCase(const QString &text)
{
    for (const QChar c : text)
        if (c.isUpper())
            return true;
    return false;
}

// Every word's first letter upper case, the rest lower case.
QString capitalised(const QString &text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        if (wordStart)
            result.replace(i, 1, c.toUpper());
        wordStart = false;
    }
    return result;
}

} // namespace

// An invalid time has the hour -1 in Qt and so ends up as evening.
QString greeting(int hour)
{
    if (hour >= 5 && hour <= 11)
        return QStringLiteral("Good morning");
    if (hour >= 12 && hour <= 17)
        return QStringLiteral("Good afternoon");
    return QStringLiteral("Good evening");
}

std::optional<QString> firstName(const UserNames &names)
{
    // "mary ann" gives "Mary", while "McKay" stays as typed, since lowering it would spoil the
    // inner capital. The login name is used only when the full name has no words.
    const QStringList words = names.fullName.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString name = words.isEmpty() ? names.loginName.trimmed() : words.first();
    if (name.isEmpty())
        return std::nullopt;
    return hasUpperCase(name) ? name : capitalised(name);
}

QString line(const QDateTime &now, const UserNames &names)
{
    const QString hello = greeting(now.time().hour());
    const std::optional<QString> name = firstName(names);
    return name ? hello + QStringLiteral(", ") + *name : hello;
}

QString fullNameFromComment(const QString &comment)
{
    // "Mary Ann,Room 5" gives "Mary Ann"; a comment without a comma is returned whole.
    return comment.section(QLatin1Char(','), 0, 0);
}

UserNames systemUserNames()
{
    // The static runs the lookup once, and a failed one is kept too, as empty names. Later changes
    // to the account show only after a restart.
    static const UserNames names = [] {
        UserNames found;
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf returns -1 when the system sets no limit, hence the fallback size.
        std::vector<char> buffer(size_t(size > 0 ? size : 16384));
        passwd entry {};
        passwd *result = nullptr;
        // getpwuid_r also returns 0 when there is no such user, and only result tells that apart.
        // Its strings lie in buffer, so they are copied into QStrings before buffer goes.
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result) {
            found.fullName = fullNameFromComment(QString::fromLocal8Bit(result->pw_gecos ? result->pw_gecos : ""));
            found.loginName = QString::fromLocal8Bit(result->pw_name ? result->pw_name : "");
        }
        return found;
    }();
    return names;
}

void setSources(Sources replacement)
{
    sources() = std::move(replacement);
}

QString currentLine()
{
    const Sources &from = sources();
    // The two are tested separately, so a replacement may fix the time alone and keep the real
    // names.
    return line(from.now ? from.now() : QDateTime::currentDateTime(), from.names ? from.names() : systemUserNames());
}

} // namespace HomeGreeting
