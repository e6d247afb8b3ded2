#pragma once

// What PipeWire itself says of a playing node's path to the device, read with pw-dump: the
// quantum its graph runs at (the smallest latency a running node asks for, else the settings'
// quantum) and what its output ports report downstream of them (quanta, frames, nanoseconds).
// A frame handed over at a cycle's start is heard one cycle plus that later. The players' tests
// and the playback bench hold the players' own figures to it.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace parvolan::test {

struct ReportedPath {
    int quantum = 0;
    double downstreamMs = 0;
    double ms() const { return quantum * 1000.0 / 48000 + downstreamMs; }
};

// Of the first node named `name`; none when pw-dump shows no such node or no latency for it.
inline std::optional<ReportedPath> reportedPath(const QProcessEnvironment& environment, const QString& name) {
    QProcess dump;
    dump.setProcessEnvironment(environment);
    dump.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dump.start(QStringLiteral("pw-dump"), {});
    if (!dump.waitForFinished(10'000))
        return std::nullopt;
    const QJsonArray objects = QJsonDocument::fromJson(dump.readAllStandardOutput()).array();
    std::optional<int> node;
    for (const QJsonValue& value : objects) {
        const QJsonObject object = value.toObject();
        if (!node && object[QStringLiteral("type")].toString().endsWith(QStringLiteral(":Node")) &&
            object[QStringLiteral("info")][QStringLiteral("props")][QStringLiteral("node.name")] == name)
            node = object[QStringLiteral("id")].toInt();
    }
    if (!node)
        return std::nullopt;
    std::optional<int> asked;
    int settings = 0;
    std::optional<QJsonObject> latency;
    for (const QJsonValue& value : objects) {
        const QJsonObject object = value.toObject();
        const QString type = object.value(QStringLiteral("type")).toString();
        const QJsonObject info = object.value(QStringLiteral("info")).toObject();
        const QJsonObject props = info.value(QStringLiteral("props")).toObject();
        if (type.endsWith(QStringLiteral(":Metadata"))) {
            for (const QJsonValue& entry : object.value(QStringLiteral("metadata")).toArray()) {
                if (entry[QStringLiteral("key")] == QStringLiteral("clock.quantum"))
                    settings = entry[QStringLiteral("value")].toVariant().toInt();
            }
        } else if (type.endsWith(QStringLiteral(":Node")) && info.value(QStringLiteral("state")) == QStringLiteral("running")) {
            const QStringList fraction = props.value(QStringLiteral("node.latency")).toString().split(QLatin1Char('/'));
            if (fraction.size() == 2 && fraction[1].toInt() > 0) {
                const int frames = fraction[0].toInt() * 48000 / fraction[1].toInt();
                asked = std::min(asked.value_or(frames), frames);
            }
        } else if (type.endsWith(QStringLiteral(":Port")) && props.value(QStringLiteral("node.id")).toInt() == *node &&
                   info.value(QStringLiteral("direction")) == QStringLiteral("output")) {
            for (const QJsonValue& param : info.value(QStringLiteral("params")).toObject().value(QStringLiteral("Latency")).toArray()) {
                if (param[QStringLiteral("direction")] == QStringLiteral("Output"))
                    latency = param.toObject();
            }
        }
    }
    if (!latency || (!asked && settings <= 0))
        return std::nullopt;
    ReportedPath path;
    path.quantum = asked.value_or(settings);
    path.downstreamMs = ((*latency)[QStringLiteral("maxQuantum")].toDouble() * path.quantum +
                         (*latency)[QStringLiteral("maxRate")].toDouble()) * 1000.0 / 48000 +
                        (*latency)[QStringLiteral("maxNs")].toDouble() / 1e6;
    return path;
}

} // namespace parvolan::test
