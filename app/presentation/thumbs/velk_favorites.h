#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

class FavoritesService;

// The run's favourites as the interface reads and changes them. Changes start at once and are
// shown at once; a change that could not be saved is logged and stays on show.
class VelkFavorites : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList paths READ paths NOTIFY changed)
public:
    explicit VelkFavorites(FavoritesService* service, QObject* parent = nullptr);

    // What QML reads as `VelkFavorites`: over the run's favourites from the app context.
    static VelkFavorites* create(QQmlEngine* engine, QJSEngine* script);

    QStringList paths() const;
    Q_INVOKABLE bool contains(const QString& path) const;
    Q_INVOKABLE void toggle(const QString& path);
    Q_INVOKABLE void add(const QStringList& paths);
    Q_INVOKABLE void remove(const QStringList& paths);

signals:
    void changed();

private:
    QPointer<FavoritesService> m_service;
};

} // namespace parvolan
