/*
 * Sorts a failed call's exception by type, by rethrowing it into a chain of catch clauses.
 */
#include "app/services/phone_link/remote/phone_failures.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/common/peer_errors.h"

namespace parvolan::phone_failures {

QString why(std::exception_ptr failure, const QString& name) {
    try {
        // `failure` must hold an exception, since rethrowing a null pointer is undefined.
        std::rethrow_exception(failure);
    } catch (const PeerRequestException& e) {
        return e.message();
    } catch (const PeerAccessException& e) {
        return e.message();
    } catch (const FileSystemException& e) {
        return e.message();
    } catch (...) {
        // Falls through to the general sentence below once the exception is logged.
        LoggingService::warning(QStringLiteral("Phone call failed"), QStringLiteral("PhonePages"),
                                std::current_exception());
    }
    return QStringLiteral("Could not reach ") + name;
}

} // namespace parvolan::phone_failures
