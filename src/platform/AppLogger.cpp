/*
 * Writes each log message as one line to a private file and passes it on to the system log. log()
 * formats on the calling thread and leaves the file write to m_queue, so callers do not wait for
 * the disk. The constructor prepares the directory and file, then queues rotation ahead of any
 * message, which relies on the queue running its jobs in order. The destructor and flush() wait
 * for that queue.
 */
#include "platform/AppLogger.h"

#include "platform/AppPaths.h"
#include "platform/SystemLog.h"

#include "BuildInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lastPathComponent(const char *path)
{
    const QString text = QString::fromUtf8(path);
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.mid(slash + 1);
}

// Covers whatever could break a line or hide in it. The backslash is included so that an escaped
// line break differs from a typed backslash and "n". Surrogates are only flagged here;
// escapedMessage() lets proper pairs through.
bool needsEscape(char16_t unit)
{
    return unit < 0x20 || unit == u'\\' || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029
        || QChar::isSurrogate(unit);
}

// toUpper() applies to the digits alone, so the prefix keeps its lower case: 0x1B with two digits
// becomes "\x1B".
QString hexEscape(const char *prefix, unsigned value, int digits)
{
    return QLatin1String(prefix) + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

SystemLog::Level systemLevel(AppLogger::Level level)
{
    switch (level) {
    case AppLogger::Level::Debug: return SystemLog::Level::Debug;
    case AppLogger::Level::Info: return SystemLog::Level::Info;
    case AppLogger::Level::Warning: return SystemLog::Level::Warning;
    case AppLogger::Level::Error: return SystemLog::Level::Error;
    }
    return SystemLog::Level::Info;
}

// Logs can name private files and folders: only the user may read them.
void createPrivateFileIfMissing(const QString &path)
{
    // O_EXCL leaves an existing file alone, and the mode given at creation means the file never
    // exists with wider access. A failure is ignored.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// The path is opened anew for each line, so lines after a rotation land in the new file and not in
// the renamed one.
void appendLine(const QString &path, const QByteArray &bytes)
{
    // No O_CREAT: a file deleted while the process runs stays deleted until the next launch.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    qsizetype written = 0;
    // write() may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is retried; any other failure drops the rest of the line.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

// Moves without ever replacing an existing file.
bool renameNoReplace(const QString &from, const QString &to)
{
    // When the target exists the call fails with EEXIST, which rotateAndCleanUp() reads from errno
    // to choose another name.
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       RENAME_NOREPLACE)
        == 0;
}

} // namespace

AppLogger &AppLogger::shared()
{
    // Never destroyed: threads that outlive main() (debounced cache saves,
    // abandoned workers) may still log while static objects are torn down.
    // What is queued at a normal exit is written by the exit handler.
    static AppLogger *logger = [] {
        auto *created = new AppLogger(AppPaths::logsDirectory());
        // Exit handlers run on a normal exit but not after abort() or a fatal signal, where lines
        // still queued are lost.
        std::atexit([] { AppLogger::shared().flush(); });
        return created;
    }();
    return *logger;
}

AppLogger::AppLogger(const QString &logsDirectory, Clock clock)
    : m_logsDirectory(logsDirectory)
    , m_filePath(logsDirectory + QLatin1Char('/') + QLatin1String(fileName))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
    , m_queue("com.corvanthel.logger")
{
    // The mode is set on an existing directory too. If none can be made, appendLine() finds no
    // file to open and messages reach only the system log.
    if (QDir().mkpath(m_logsDirectory))
        ::chmod(QFile::encodeName(m_logsDirectory).constData(), 0700);
    if (!QFileInfo::exists(m_filePath))
        createPrivateFileIfMissing(m_filePath);
    else
        ::chmod(QFile::encodeName(m_filePath).constData(), 0600);
    m_queue.async([this] { rotateAndCleanUp(); });
}

AppLogger::~AppLogger()
{
    // Queued jobs use this object, so they must finish before its members go away.
    m_queue.waitUntilIdle();
}

// Renames a log last written on an earlier local day, then deletes old logs. A file last changed
// on 4 March at 23:50 and found on 5 March at 00:10 gets the 4 March date in its name. The
// constructor queues this once, so a run that passes midnight stays in the same file.
void AppLogger::rotateAndCleanUp()
{
    const QDateTime now = m_clock();
    const QDateTime cutoff = now.addDays(-retentionDays);

    const QFileInfo current(m_filePath);
    if (current.exists()) {
        const QDateTime modified = current.lastModified();
        if (modified.isValid() && modified.toLocalTime().date() < now.toLocalTime().date()) {
            const QString stem = QStringLiteral("corvanthel-") + modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
            // A dated file of that name can exist already (the clock moved back, or a
            // copy was restored): keep both under numbered names rather than lose lines.
            bool moved = renameNoReplace(m_filePath, m_logsDirectory + QLatin1Char('/') + stem + QStringLiteral(".log"));
            // Tries "-1", "-2" and so on up to "-999", but only while the name is taken. After any
            // other failure the current file stays where it is and is appended to.
            for (int n = 1; !moved && errno == EEXIST && n < 1000; ++n)
                moved = renameNoReplace(m_filePath,
                                        m_logsDirectory + QLatin1Char('/') + stem + QLatin1Char('-') + QString::number(n)
                                            + QStringLiteral(".log"));
            // appendLine() does not create files, so without this every line after the rename
            // would be dropped.
            if (moved)
                createPrivateFileIfMissing(m_filePath);
        }
    }

    const QFileInfoList entries = QDir(m_logsDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    // Age goes by modification time, not by the date in the name, and applies to every file here
    // with the suffix "log" except the current one. Renaming keeps that time, so retention counts
    // from the last line written.
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == QLatin1String(fileName) || entry.suffix() != QLatin1String("log"))
            continue;
        const QDateTime modified = entry.lastModified();
        if (modified.isValid() && modified < cutoff)
            QFile::remove(entry.absoluteFilePath());
    }
}

QString AppLogger::levelText(Level level)
{
    switch (level) {
    case Level::Debug: return QStringLiteral("DEBUG");
    case Level::Info: return QStringLiteral("INFO");
    case Level::Warning: return QStringLiteral("WARN");
    case Level::Error: return QStringLiteral("ERROR");
    }
    return QStringLiteral("INFO");
}

QString AppLogger::escapedMessage(const QString &message)
{
    // Most messages need no change and skip the rebuild.
    if (std::none_of(message.cbegin(), message.cend(), [](QChar c) { return needsEscape(c.unicode()); }))
        return message;
    QString text;
    text.reserve(message.size() + 16);
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char16_t unit = message[i].unicode();
        if (!needsEscape(unit)) {
            text += message[i];
        } else if (QChar::isHighSurrogate(unit) && i + 1 < message.size() && message[i + 1].isLowSurrogate()) {
            // A proper pair is one character and stays readable; the extra increment uses up its
            // second half. This case must precede the one for lone low surrogates: U+1F480 is D83D
            // DC80, whose second half would otherwise come out as a raw byte.
            text += message[i];
            text += message[++i];
        } else if (unit == u'\\') {
            text += QStringLiteral("\\\\");
        } else if (unit == u'\n') {
            text += QStringLiteral("\\n");
        } else if (unit == u'\r') {
            text += QStringLiteral("\\r");
        } else if (unit == u'\t') {
            text += QStringLiteral("\\t");
        } else if (unit < 0x20 || unit == 0x7F) {
            text += hexEscape("\\x", unit, 2);
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            // A byte of a name that is not UTF-8, as NativePath carries it.
            text += hexEscape("\\x", unit - 0xDC00, 2);
        } else {
            text += hexEscape("\\u", unit, 4);
        }
    }
    return text;
}

QString AppLogger::formatLine(const QDateTime &time, Level level, const char *sourceFile, int line,
                              const QString &message)
{
    // The line break is added after escaping, so it is the only one the message part can end up
    // with. A result looks like "[2024-03-05 09:07:03.120] [WARN] [Name.cpp:42] text".
    return QLatin1Char('[') + time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("] [")
        + levelText(level) + QStringLiteral("] [") + lastPathComponent(sourceFile) + QLatin1Char(':')
        + QString::number(line) + QStringLiteral("] ") + escapedMessage(message) + QLatin1Char('\n');
}

void AppLogger::log(Level level, const QString &message, const char *sourceFile, int line)
{
    // Formatting here records the time of the call rather than of the write, and the job gets its
    // own copy of the bytes. The system log is written directly, without the queue, and receives
    // the escaped message without time or source position.
    const QByteArray bytes = formatLine(m_clock(), level, sourceFile, line, message).toUtf8();
    m_queue.async([this, bytes] { appendLine(m_filePath, bytes); });
    SystemLog::write(systemLevel(level), escapedMessage(message));
}

void AppLogger::errorWithCause(const QString &description, const QString &message, const char *sourceFile, int line)
{
    log(Level::Error, message.isEmpty() ? description : message + QStringLiteral(": ") + description, sourceFile,
        line);
}

QString AppLogger::settingValueText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Gives the fewest digits that read back as the same double. 3 becomes "3.0", while 1e+20,
        // infinity and NaN stay as they are. A float is widened first, so 0.1f shows as
        // 0.10000000149011612.
        QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
        // Whole numbers keep one fraction digit ("1.0"), as a floating-point value.
        if (std::isfinite(d) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    case QMetaType::QStringList:
        return value.toStringList().join(QStringLiteral(", "));
    default:
        return value.toString();
    }
}

void AppLogger::logSettingChange(const QString &key, const QVariant &value)
{
    log(Level::Info, QStringLiteral("Setting changed: ") + key + QStringLiteral(" = ") + settingValueText(value),
        __FILE__, __LINE__);
}

void AppLogger::logStartup()
{
    // A null pointer and an empty text both turn into an empty QString, so either reads "unknown".
    const auto orUnknown = [](const char *value) {
        const QString text = QString::fromUtf8(value);
        return text.isEmpty() ? QStringLiteral("unknown") : text;
    };
    log(Level::Info, QStringLiteral("=== Application Started ==="), __FILE__, __LINE__);
    log(Level::Info,
        QStringLiteral("Version: ") + orUnknown(BuildInfo::shortVersion) + QStringLiteral(" (")
            + orUnknown(BuildInfo::buildVersion) + QLatin1Char(')'),
        __FILE__, __LINE__);
    log(Level::Info,
        QStringLiteral("OS: ") + QSysInfo::prettyProductName() + QStringLiteral(", kernel ")
            + QSysInfo::kernelVersion(),
        __FILE__, __LINE__);
    log(Level::Info, QStringLiteral("Log file: ") + m_filePath, __FILE__, __LINE__);
}

void AppLogger::flush()
{
    m_queue.waitUntilIdle();
}
