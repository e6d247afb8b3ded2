#include "app/services/peer/common/peer_error_text.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/peer/common/peer_errors.h"

namespace parvolan {

QString peerErrorText(std::exception_ptr error) {
    if (!error)
        return QStringLiteral("Something went wrong. Try again.");
    // The order matters: a blocked network is also a road failure, and a refusal by the
    // device is also a file error with its own sentence.
    try {
        std::rethrow_exception(error);
    } catch (const PeerFormatException&) {
        return QStringLiteral("That isn't a Parvolan pairing link. Copy it again from the other phone, or scan its QR.");
    } catch (const PeerAccessException&) {
        return QStringLiteral("This connection ended. Connect again to keep browsing.");
    } catch (const PeerStateException&) {
        return QStringLiteral("This connection ended. Connect again to keep browsing.");
    } catch (const LocalNetworkBlocked&) {
        return QStringLiteral("macOS is keeping Parvolan off this network. Turn on Parvolan in System Settings, "
                              "Privacy & Security, Local Network.");
    } catch (const PeerNetworkException&) {
        return QStringLiteral("Can't reach the other device. Keep both on the same Wi-Fi and try again.");
    } catch (const PeerRequestException& e) {
        if (e.reason() == PeerRequestException::Reason::sameId)
            return QStringLiteral("Both devices have the same Parvolan id. One was set up from the other's backup.");
        return e.message();
    } catch (const FileSystemException& e) {
        return e.message();
    } catch (...) {
        // Worded generically below; the log keeps what it really was.
        LoggingService::debug(QStringLiteral("A failure without its own wording: ") +
                                  LogError(std::current_exception()).text,
                              QStringLiteral("PeerErrorText"));
    }
    return QStringLiteral("Something went wrong. Try again.");
}

} // namespace parvolan
