#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace parvolan {

enum class LogLevel { debug = 0, info = 1, warning = 2, error = 3 };

// The text form of whatever went wrong, taken from an exception or given as text.
struct LogError {
    QString text;

    LogError(QString message)
        : text(std::move(message)) {}
    LogError(const char* message)
        : text(QString::fromUtf8(message)) {}
    LogError(const std::exception& e)
        : text(QString::fromUtf8(e.what())) {}
    LogError(const std::exception_ptr& e);
};

// One line as it leaves the logger: the log's name, the level's number (800 info, 900 warning,
// 1000 error), the formatted line and, for errors, the error itself.
struct LogRecord {
    QString name;
    int level = 0;
    QString line;
    std::optional<QString> error;
};

// The one logger of the application library. Debug lines cost a comparison and are dropped.
class LoggingService {
public:
    static void debug(const QString& message, const QString& tag);
    static void info(const QString& message, const QString& tag);
    static void warning(const QString& message, const QString& tag,
                        const std::optional<LogError>& error = std::nullopt);
    static void error(const QString& message, const QString& tag,
                      const std::optional<LogError>& error = std::nullopt);

    // "[Parvolan] [<tag>] <message>", with " | Error: <error>" when an error is given.
    static QString formatLine(const QString& message, const QString& tag, const std::optional<LogError>& error);

    // Where lines go; the default writes to the process's log (stderr and the journal through
    // Qt's message handler). Tests install their own. Passing an empty function restores it.
    using Sink = std::function<void(const LogRecord&)>;
    static void setSink(Sink sink);

private:
    static void log(LogLevel level, const QString& message, const QString& tag,
                    const std::optional<LogError>& error);
};

} // namespace parvolan
