#pragma once

// Qt's warnings collected in place of printed, so a test can fail on any QML warning.

#include <QString>
#include <QStringList>
#include <qlogging.h>

namespace parvolan::test {

// Collects every message above debug and info level from start() until stop() (or its end);
// the handler it replaced gets the messages again afterwards.
class QtWarningCapture {
public:
    QtWarningCapture() = default;
    QtWarningCapture(const QtWarningCapture&) = delete;
    QtWarningCapture& operator=(const QtWarningCapture&) = delete;
    ~QtWarningCapture() { stop(); }

    void start() {
        s_active = this;
        m_previous = qInstallMessageHandler(&QtWarningCapture::collect);
    }
    void stop() {
        if (s_active != this)
            return;
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }

    QStringList warnings;

private:
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg && s_active)
            s_active->warnings.append(message);
    }

    static inline QtWarningCapture* s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace parvolan::test
