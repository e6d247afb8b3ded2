#pragma once

#include "toolkit/messenger.h"

#include <functional>

namespace parvolan::toolkit {

// A named channel of raw bytes with no codec: per-view picture channels carry frames this way.
class ByteChannel {
public:
    using Handler = std::function<void(const QByteArray& message, BinaryReply reply)>;

    ByteChannel(BinaryMessenger& messenger, QString name)
        : m_messenger(&messenger)
        , m_name(std::move(name)) {}

    const QString& name() const { return m_name; }

    void send(const QByteArray& message, BinaryReply reply = {}) const { m_messenger->send(m_name, message, std::move(reply)); }
    void setHandler(Handler handler) { m_messenger->setMessageHandler(m_name, std::move(handler)); }

private:
    BinaryMessenger* m_messenger;
    QString m_name;
};

} // namespace parvolan::toolkit
