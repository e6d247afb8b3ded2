#pragma once

#include "app/services/device_links/device_links.h"
#include "app/services/transfers/transfer_center.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

// The Transfers page's view of the transfer list: the records split into those moving now and
// the finished history, each as the words and figures a row shows. It follows every change of
// the list; Stop is offered only for a send that can still be stopped.
class VelkTransferRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList moving READ moving NOTIFY changed)
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(int running READ running NOTIFY changed)
public:
    // Over the installed transfer list.
    explicit VelkTransferRows(QObject* parent = nullptr);
    explicit VelkTransferRows(TransferCenter& center, QObject* parent = nullptr);

    // "<bytes> of <total>" while moving with both known, else whichever is known; the size
    // moved for a finished record; nothing when neither is known.
    static std::optional<QString> sizeText(const VelkTransfer& transfer);
    // "To <device> · 3 MB of 10 MB · 1.2 MB/s"
    static QString detailText(const VelkTransfer& transfer);
    static QString statusText(const VelkTransfer& transfer);
    // "text", "success" or "warning": the colour token of the status.
    static QString statusTone(const VelkTransfer& transfer);
    static QString speedText(double bytesPerSecond);

    QVariantList moving() const;
    QVariantList history() const;
    QString subtitle() const;
    int running() const;

    Q_INVOKABLE void clearHistory();
    // Stops the send behind a moving sent record; false when there is none to stop.
    Q_INVOKABLE bool stop(const QString& id);

signals:
    void changed();

private:
    QVariantMap rowOf(const VelkTransfer& transfer) const;
    bool canStop(const VelkTransfer& transfer) const;

    QPointer<TransferCenter> m_center;
    QPointer<DeviceLinks> m_links;
};

} // namespace parvolan
