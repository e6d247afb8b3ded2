#pragma once

// Another program reading the virtual camera from a private PipeWire: GStreamer's pipewiresrc
// takes three 1920x1080 pictures of the "parvolan-camera" node into a raw file. The camera is
// driven by pictures, so a test keeps sending while the reader reads.

#include "tests/support/private_pipewire.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>

namespace parvolan::test {

// Whether the private PipeWire lists the camera's node.
inline bool cameraNodeListed(const PrivatePipeWire& sound) {
    QProcess dump;
    dump.setProcessEnvironment(sound.environment());
    dump.start(QStringLiteral("pw-dump"), {});
    dump.waitForFinished(10000);
    return dump.readAllStandardOutput().contains("\"parvolan-camera\"");
}

class PipeWireCameraReader {
public:
    PipeWireCameraReader(const PrivatePipeWire& sound, QString raw) : m_raw(std::move(raw)) {
        m_reader.setProcessEnvironment(sound.environment());
        m_reader.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    bool start() {
        m_reader.start(QStringLiteral("gst-launch-1.0"),
                       {"-q", "pipewiresrc", "target-object=parvolan-camera", "num-buffers=3", "!",
                        "video/x-raw,format=BGRx,width=1920,height=1080", "!", "filesink", "location=" + m_raw});
        return m_reader.waitForStarted();
    }
    bool done() const { return m_reader.state() == QProcess::NotRunning; }
    int exitCode() const { return m_reader.exitCode(); }
    // The last picture read; null when none was whole.
    QImage last() const {
        QFile file(m_raw);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        const qsizetype frame = 1920 * 1080 * 4;
        if (bytes.size() < frame)
            return {};
        const QByteArray picture = bytes.right(frame);
        return QImage(reinterpret_cast<const uchar*>(picture.constData()), 1920, 1080, 1920 * 4, QImage::Format_RGB32).copy();
    }

private:
    QString m_raw;
    QProcess m_reader;
};

} // namespace parvolan::test
