#pragma once

#include "toolkit/completer.h"

#include <QObject>

namespace parvolan::http {

// Resumes a waiting step of the connection on an event-loop turn of its own, never inside the
// socket signal that woke it. QSslSocket emits readyRead, bytesWritten, encrypted and its errors
// from inside its TLS engine's transmit loop, and that loop goes on using the TLS session once the
// signal returns. A step resumed inside the signal may end the answer and abort the socket, which
// frees the session under the loop: its next call into OpenSSL then ran on a freed session and
// took the whole process down. The wake is posted to `context`, so it is dropped with the
// connection.
template <typename T> void wakeLater(QObject* context, toolkit::Completer<T> waiter, T value) {
    QMetaObject::invokeMethod(
        context, [waiter, value]() mutable { waiter.complete(value); }, Qt::QueuedConnection);
}

} // namespace parvolan::http
