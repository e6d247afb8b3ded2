#pragma once

#include "app/services/content_search/content_reading.h"
#include "app/services/content_search/device_load.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <mutex>

namespace parvolan::index_fixture {

// Stands in for the content reader: the words of text files, nothing for other kinds, and a
// list of what it was asked to read.
class PlainTestReader : public ContentReading {
public:
    std::optional<QList<ContentChunk>> read(const QString& path, AskKind kind, qint64, const KeepGoing&) override {
        {
            std::lock_guard lock(mutex);
            asked.append(path);
        }
        if (kind != AskKind::document && kind != AskKind::any)
            return QList<ContentChunk>{};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open");
        return QList<ContentChunk>{{ContentSource::text, QString::fromUtf8(file.read(262'144)), std::nullopt, std::nullopt}};
    }

    // Hears "heard <name>" in every file, after failing the first `failHearing` times.
    QList<ContentChunk> hear(const QString& path, const KeepGoing&) override {
        std::lock_guard lock(mutex);
        heardPaths.append(path);
        if (failHearing > 0) {
            --failHearing;
            throw AskHearingFailed();
        }
        return {{ContentSource::speech, QStringLiteral("heard ") + QFileInfo(path).completeBaseName(), 0, std::nullopt}};
    }

    QStringList askedSoFar() {
        std::lock_guard lock(mutex);
        return asked;
    }
    QStringList heardSoFar() {
        std::lock_guard lock(mutex);
        return heardPaths;
    }

    std::mutex mutex;
    QStringList asked;
    QStringList heardPaths;
    int failHearing = 0;
};

// A device load the test sets; shared with the worker's thread.
struct SharedLoad {
    std::atomic<int> battery{-1};
    std::atomic<bool> charging{true};
};

class TestLoad : public DeviceLoadSource {
public:
    explicit TestLoad(std::shared_ptr<SharedLoad> shared)
        : m_shared(std::move(shared)) {}
    DeviceLoad load() override {
        DeviceLoad load;
        load.battery = m_shared->battery;
        load.charging = m_shared->charging;
        return load;
    }

private:
    std::shared_ptr<SharedLoad> m_shared;
};

inline void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write fixture");
    file.write(bytes);
}

} // namespace parvolan::index_fixture
