#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// The home page's greeting line: the time of day and the user's first name.
namespace HomeGreeting {

// The user's names as the account database holds them.
struct UserNames
{
    QString fullName;  // the passwd entry's full name (the comment field up to its first ',')
    QString loginName; // the passwd entry's login name
};

// "Good morning" for hours 5 to 11, "Good afternoon" for 12 to 17, "Good evening" otherwise.
QString greeting(int hour);
// The first word of the full name, else the login name; capitalised unless
// it already has an upper-case letter. Nothing when both are blank.
std::optional<QString> firstName(const UserNames &names);
// The greeting, then ", " and the first name when there is one.
QString line(const QDateTime &now, const UserNames &names);

// The full name out of a passwd comment field: what comes before the first ','.
QString fullNameFromComment(const QString &comment);
// The names of the process's own user, read once and then kept.
UserNames systemUserNames();

// Where the page takes the time and the names from; tests put fixed ones in
// place, and empty functions bring back the system's.
struct Sources
{
    std::function<QDateTime()> now;
    std::function<UserNames()> names;
};
void setSources(Sources sources);
QString currentLine();

} // namespace HomeGreeting
