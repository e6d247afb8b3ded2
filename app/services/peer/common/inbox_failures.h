#pragma once

// The failures of handing files to another device, shared by both ways of doing it: pushing them
// to its inbox, and offering them here for it to fetch.

#include "app/core/fs/file_system_exception.h"

#include <QString>

namespace parvolan {

// The other device cannot take files.
class SendNeedsUpdate : public FileSystemException {
public:
    SendNeedsUpdate()
        : FileSystemException(QStringLiteral("Update Parvolan on the other device to send it files")) {}
};

// The other device refused the offer.
class InboxDeclined : public FileSystemException {
public:
    explicit InboxDeclined(const QString& message = QStringLiteral("The other device declined the files"))
        : FileSystemException(message) {}
};

// The other device's owner did not answer in time.
class InboxUnanswered : public InboxDeclined {
public:
    InboxUnanswered()
        : InboxDeclined(QStringLiteral("The other device did not answer")) {}
};

} // namespace parvolan
