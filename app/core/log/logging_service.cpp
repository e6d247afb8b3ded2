/*
 * Turns log calls into records and passes them to one process-wide sink. The level methods all
 * meet in log(), which drops what is below info, formats the line and calls the sink, by default a
 * writer to a Qt logging category. A mutex guards the sink, so it can be replaced while other
 * threads log.
 */
#include "app/core/log/logging_service.h"

#include <QLoggingCategory>
#include <QMutex>

namespace parvolan {

namespace {

Q_LOGGING_CATEGORY(parvolanLog, "Parvolan", QtInfoMsg)

constexpr LogLevel kMinimumLevel = LogLevel::info;

int platformLevel(LogLevel level) {
    switch (level) {
    case LogLevel::info:
        return 800;
    case LogLevel::warning:
        return 900;
    case LogLevel::error:
        return 1000;
    case LogLevel::debug:
        break;
    }
    return 500;
}

// Chooses by the numbers platformLevel() gives, so the two must change together: a number other
// than 800 or 900 is written as critical.
void writeToProcessLog(const LogRecord& record) {
    switch (record.level) {
    case 800:
        qCInfo(parvolanLog).noquote() << record.line;
        break;
    case 900:
        qCWarning(parvolanLog).noquote() << record.line;
        break;
    default:
        qCCritical(parvolanLog).noquote() << record.line;
        break;
    }
}

QMutex sinkMutex;
// Built on first use; hold sinkMutex while using the reference.
LoggingService::Sink& sink() {
    static LoggingService::Sink current = writeToProcessLog;
    return current;
}

} // namespace

LogError::LogError(const std::exception_ptr& e) {
    try {
        // Rethrowing a null pointer is undefined, hence the check first.
        if (e)
            std::rethrow_exception(e);
        text = QStringLiteral("null");
    } catch (const std::exception& ex) {
        text = QString::fromUtf8(ex.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
}

QString LoggingService::formatLine(const QString& message, const QString& tag, const std::optional<LogError>& error) {
    QString line = QStringLiteral("[Parvolan] [") + tag + QStringLiteral("] ") + message;
    if (error)
        line += QStringLiteral(" | Error: ") + error->text;
    return line;
}

void LoggingService::setSink(Sink replacement) {
    QMutexLocker lock(&sinkMutex);
    sink() = replacement ? std::move(replacement) : Sink(writeToProcessLog);
}

void LoggingService::log(LogLevel level, const QString& message, const QString& tag,
                         const std::optional<LogError>& error) {
    if (level < kMinimumLevel)
        return;
    LogRecord record{QStringLiteral("Parvolan"), platformLevel(level), formatLine(message, tag, error), {}};
    // A warning's error appears only within its line; this field stays empty for it.
    if (level == LogLevel::error && error)
        record.error = error->text;
    // Copied under the lock but called outside it: a sink that itself logs or calls setSink()
    // would otherwise deadlock on this non-recursive mutex. A call under way may therefore still
    // reach the old sink after setSink() returns.
    Sink current;
    {
        QMutexLocker lock(&sinkMutex);
        current = sink();
    }
    current(record);
}

void LoggingService::debug(const QString& message, const QString& tag) {
    log(LogLevel::debug, message, tag, std::nullopt);
}

void LoggingService::info(const QString& message, const QString& tag) {
    log(LogLevel::info, message, tag, std::nullopt);
}

void LoggingService::warning(const QString& message, const QString& tag, const std::optional<LogError>& error) {
    log(LogLevel::warning, message, tag, error);
}

void LoggingService::error(const QString& message, const QString& tag, const std::optional<LogError>& error) {
    log(LogLevel::error, message, tag, error);
}

} // namespace parvolan
