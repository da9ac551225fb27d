#pragma once

#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>

// The one diagnostic log of the process. Each line goes to the log file
// (appended in order on one background queue) and, as the bare message, to
// the system log. Callers never wait for the disk and never see a failure.
class AppLogger
{
public:
    enum class Level { Debug, Info, Warning, Error };
    using Clock = std::function<QDateTime()>;

    static constexpr auto fileName = "corvanthel.log";
    static constexpr int retentionDays = 7;

    static AppLogger &shared();

    // A logger over any folder and clock; shared() uses the user's logs folder and the real clock.
    explicit AppLogger(const QString &logsDirectory, Clock clock = {});
    ~AppLogger();
    AppLogger(const AppLogger &) = delete;
    AppLogger &operator=(const AppLogger &) = delete;

    void log(Level level, const QString &message, const char *sourceFile, int line);
    // "message: description", or the description alone when the message is empty.
    void errorWithCause(const QString &description, const QString &message, const char *sourceFile, int line);
    // INFO "Setting changed: key = value".
    void logSettingChange(const QString &key, const QVariant &value);
    void logStartup();

    QString filePath() const { return m_filePath; }
    QString logsDirectory() const { return m_logsDirectory; }
    // Returns once every line logged so far has reached the file.
    void flush();

    // The message as written: outside text (a file name, a server's answer)
    // must never start a line of its own or pass for one. Every control
    // character becomes an escape ("\n", "\r", "\t", else "\x1B"; C1 controls
    // and the Unicode line separators "\u0085", "\u2028"), a byte of a name
    // that is not UTF-8 "\xFF", and a backslash is doubled, so each escaped
    // line reads back to exactly one message.
    static QString escapedMessage(const QString &message);
    static QString formatLine(const QDateTime &time, Level level, const char *sourceFile, int line,
                              const QString &message);
    static QString settingValueText(const QVariant &value);
    static QString levelText(Level level);

private:
    void rotateAndCleanUp();

    QString m_logsDirectory;
    QString m_filePath;
    Clock m_clock;
    SerialQueue m_queue;
};

#define LOG_DEBUG(message) AppLogger::shared().log(AppLogger::Level::Debug, (message), __FILE__, __LINE__)
#define LOG_INFO(message) AppLogger::shared().log(AppLogger::Level::Info, (message), __FILE__, __LINE__)
#define LOG_WARN(message) AppLogger::shared().log(AppLogger::Level::Warning, (message), __FILE__, __LINE__)
#define LOG_ERROR(message) AppLogger::shared().log(AppLogger::Level::Error, (message), __FILE__, __LINE__)
// Logs "message: description" at ERROR; description is the error's user-facing text.
#define LOG_ERROR_CAUSE(message, description) \
    AppLogger::shared().errorWithCause((description), (message), __FILE__, __LINE__)
