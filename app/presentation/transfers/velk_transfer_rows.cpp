/*
 * Turns the records of a transfer list into ready-made rows for a page, with words, colour token,
 * progress and whether Stop is offered. Nothing is cached here: each read walks the list again,
 * and changed is passed on from both the list and the device links so that bound views read anew.
 * A record reaches the page through rowOf, which builds on the static text helpers. Stopping goes
 * the other way, from a record's id to the send that DeviceLinks knows by device and name.
 */
#include "app/presentation/transfers/velk_transfer_rows.h"

#include "app/presentation/theme/velk_kind.h"
#include "app/services/files/local_files_service.h"
#include "app/presentation/transfers/transfers_context.h"

#include <QVariantMap>

namespace parvolan {

// The context's transfer list must be set before this runs, since it is dereferenced without a
// check.
VelkTransferRows::VelkTransferRows(QObject* parent)
    : VelkTransferRows(*TransfersContext::current().transfers, parent) {}

// The links come from the context even when the list is passed in. They may be null: rows still
// work, but canStop then answers false for every record.
VelkTransferRows::VelkTransferRows(TransferCenter& center, QObject* parent)
    : QObject(parent)
    , m_center(&center)
    , m_links(TransfersContext::current().links) {
    connect(&center, &TransferCenter::changed, this, &VelkTransferRows::changed);
    // Whether a send can be stopped depends on the links, not just on the record, so their changes
    // must also refresh the rows.
    if (m_links)
        connect(m_links, &DeviceLinks::sendsChanged, this, &VelkTransferRows::changed);
}

// A finished record gives the bytes moved and ignores its total. A moving one with 0 bytes and a
// known total gives the total alone, and with both at 0 there is no value, so detailText leaves
// the part out.
std::optional<QString> VelkTransferRows::sizeText(const VelkTransfer& transfer) {
    if (transfer.state != VelkTransferState::moving)
        return LocalFilesService::formatSize(transfer.bytes);
    if (transfer.bytes > 0 && transfer.total > 0)
        return LocalFilesService::formatSize(transfer.bytes) + QStringLiteral(" of ") +
               LocalFilesService::formatSize(transfer.total);
    if (transfer.bytes > 0)
        return LocalFilesService::formatSize(transfer.bytes);
    if (transfer.total > 0)
        return LocalFilesService::formatSize(transfer.total);
    return std::nullopt;
}

QString VelkTransferRows::speedText(double bytesPerSecond) {
    return LocalFilesService::formatSize(qRound64(bytesPerSecond)) + QStringLiteral("/s");
}

QString VelkTransferRows::detailText(const VelkTransfer& transfer) {
    QStringList parts;
    parts << (transfer.direction == VelkTransferDirection::received ? QStringLiteral("From ")
                                                                     : QStringLiteral("To ")) +
                 transfer.device;
    if (const auto size = sizeText(transfer))
        parts << *size;
    // Finished records never show a speed, and a moving one at speed 0 drops the part rather than
    // showing a zero rate.
    if (transfer.state == VelkTransferState::moving && transfer.speed > 0)
        parts << speedText(transfer.speed);
    return parts.join(QStringLiteral(" · "));
}

QString VelkTransferRows::statusText(const VelkTransfer& transfer) {
    const bool sent = transfer.direction == VelkTransferDirection::sent;
    switch (transfer.state) {
    case VelkTransferState::moving: return sent ? QStringLiteral("Sending") : QStringLiteral("Receiving");
    case VelkTransferState::done: return sent ? QStringLiteral("Sent") : QStringLiteral("Received");
    case VelkTransferState::stopped: return QStringLiteral("Stopped");
    }
    return {};
}

QString VelkTransferRows::statusTone(const VelkTransfer& transfer) {
    switch (transfer.state) {
    case VelkTransferState::moving: return QStringLiteral("text");
    case VelkTransferState::done: return QStringLiteral("success");
    case VelkTransferState::stopped: return QStringLiteral("warning");
    }
    return QStringLiteral("text");
}

// Keeps the order of the list. When the list object is gone, m_center reads as null and the result
// is empty.
QVariantList VelkTransferRows::moving() const {
    QVariantList rows;
    if (m_center) {
        for (const VelkTransfer& transfer : m_center->items())
            if (transfer.state == VelkTransferState::moving)
                rows.append(rowOf(transfer));
    }
    return rows;
}

// Whatever is not moving belongs here, so done and stopped records both count as history.
QVariantList VelkTransferRows::history() const {
    QVariantList rows;
    if (m_center) {
        for (const VelkTransfer& transfer : m_center->items())
            if (transfer.state != VelkTransferState::moving)
                rows.append(rowOf(transfer));
    }
    return rows;
}

int VelkTransferRows::running() const {
    return m_center ? m_center->activeCount() : 0;
}

QString VelkTransferRows::subtitle() const {
    const qsizetype count = moving().size();
    return count == 0 ? QStringLiteral("Files you send and receive") : QStringLiteral("%1 moving now").arg(count);
}

void VelkTransferRows::clearHistory() {
    if (m_center)
        m_center->clearHistory();
}

bool VelkTransferRows::stop(const QString& id) {
    if (!m_center)
        return false;
    for (const VelkTransfer& transfer : m_center->items()) {
        // A record that matches the id but is finished, received or no longer stoppable is passed
        // over, and the call ends in false.
        if (transfer.id != id || !canStop(transfer))
            continue;
        // The send behind the record: the first still sending to that device under that name.
        return m_links && m_links->stopSend(transfer.device, transfer.name);
    }
    return false;
}

// rowOf uses this to offer Stop and stop() asks again, because the send may have ended since the
// row was drawn.
bool VelkTransferRows::canStop(const VelkTransfer& transfer) const {
    if (transfer.state != VelkTransferState::moving || transfer.direction != VelkTransferDirection::sent)
        return false;
    return m_links && m_links->canStopSend(transfer.device, transfer.name);
}

// A known total with 0 bytes moved still gives progress -1. The kind is judged from the name and
// the total, not from the bytes so far, so it does not shift as the transfer advances.
QVariantMap VelkTransferRows::rowOf(const VelkTransfer& transfer) const {
    const std::optional<double> progress = transfer.progress();
    return {
        {QStringLiteral("id"), transfer.id},
        {QStringLiteral("name"), transfer.name},
        {QStringLiteral("detail"), detailText(transfer)},
        {QStringLiteral("when"), transfer.started},
        {QStringLiteral("moving"), transfer.state == VelkTransferState::moving},
        // Indeterminate until bytes move against a known total.
        {QStringLiteral("progress"), progress && transfer.bytes > 0 ? *progress : -1.0},
        {QStringLiteral("status"), statusText(transfer)},
        {QStringLiteral("tone"), statusTone(transfer)},
        {QStringLiteral("sent"), transfer.direction == VelkTransferDirection::sent},
        {QStringLiteral("kind"), VelkKind::of(transfer.name, transfer.total).name()},
        {QStringLiteral("canStop"), canStop(transfer)},
    };
}

} // namespace parvolan
