#pragma once

#include "app/core/async/task.h"
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// The key-value settings store: small typed values (bool, int, double, string, string list)
// under dotted keys, kept in one JSON file ($XDG_CONFIG_HOME/parvolan/settings.json).
//
// Reads come from memory. A change is visible at once and reaches the disk in a worker: the
// whole file is replaced atomically, so a crash keeps either the old or the new file whole.
// Changes made while a write runs are collected into the next one. A file that cannot be
// parsed is moved aside (and logged), never written over.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Runs in the writing worker once the new file is whole on disk and before it replaces
        // the old one: tests look at the file there, or make the replace fail.
        std::function<void()> beforeReplace;
    };

    explicit SettingsStore(const QString& filePath, QObject* parent = nullptr);
    SettingsStore(const QString& filePath, Options options, QObject* parent = nullptr);
    ~SettingsStore() override;

    // Where the composition root keeps the application's store.
    static QString defaultPath();

    const QString& filePath() const;
    // False when an unreadable file could not be moved aside: the store then refuses to write
    // rather than lose what that file holds.
    bool isWritable() const;

    bool contains(const QString& key) const;
    QStringList keys() const;

    // A value of another type under the key answers nothing, as an absent key does.
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    // Each answers, once the change is on disk, whether it was written.
    Task<bool> setBool(QString key, bool value);
    Task<bool> setInt(QString key, qint64 value);
    Task<bool> setDouble(QString key, double value);
    Task<bool> setString(QString key, QString value);
    Task<bool> setStringList(QString key, QStringList value);
    Task<bool> remove(QString key);

    // Waits for every change made so far to be written; answers whether the last write worked.
    Task<bool> flush();

signals:
    void changed(const QString& key);

private:
    struct State;
    Task<bool> store(QString key, std::optional<QVariant> value);
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
