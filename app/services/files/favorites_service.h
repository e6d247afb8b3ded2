#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace parvolan {

class SettingsStore;

// Why a change of the favourites failed.
class FavoritesException : public std::runtime_error {
public:
    enum class Reason {
        // The settings store could not be read at start, so the stored favourites are unknown.
        storeUnavailable,
        // The new set is shown but did not reach the disk.
        notSaved,
    };
    explicit FavoritesException(Reason reason);
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// The files and folders the user starred, in the order they were starred, kept in the settings
// store. Paths are kept exactly as callers give them (absolute paths of local items).
//
// Every change publishes its new set at once (listeners are told before anything is written)
// and then writes it. A write that fails leaves the new set on show and fails the change, so
// the user's choice is not taken back behind their back. Changes made in quick succession each
// build on the set as published when they were called, and each writes its own set.
class FavoritesService : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("parvolan.favorites");

    explicit FavoritesService(SettingsStore& store, QObject* parent = nullptr);
    ~FavoritesService() override;

    // Reads the stored favourites the first time it is called; later calls change nothing.
    // Fails, now and for every later change, when the store could not be read.
    Task<void> load();

    // Empty until the first load has finished.
    QStringList paths() const;
    bool contains(const QString& path) const;

    // Removes the path when it is a favourite, else adds it at the end.
    Task<void> toggle(QString path);
    // A copy of the favourites with the paths added at the end (each once) or taken out is
    // published and saved, also when nothing changed.
    Task<void> addAll(QStringList paths);
    Task<void> removeAll(QStringList paths);
    // Follows an item that moved from `from` to `to` (or was renamed so): the item itself and
    // everything inside it. Saves only when a favourite was rewritten.
    Task<void> moved(QString from, QString to);

signals:
    void changed();

private:
    struct State;
    static Task<void> save(std::shared_ptr<State> state, QStringList next);
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
