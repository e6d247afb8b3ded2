#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace parvolan {

class FavoritesService;

// The sidebar's favourite folders: of the favourites, those that are folders now (links
// followed), by name compared in lower case, the first four. A favourite that is gone or out of
// reach is left out without a word. The disk is read in a worker whenever the favourites change.
class VelkFavoriteFolders : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // [{ path, name }]
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
public:
    static constexpr int kShown = 4;

    // Over the run's favourites.
    explicit VelkFavoriteFolders(QObject* parent = nullptr);
    explicit VelkFavoriteFolders(FavoritesService* favorites, QObject* parent = nullptr);
    ~VelkFavoriteFolders() override;

    // The rows of `paths`, of which `isFolder` tells the folders.
    static QVariantList rowsOf(const QStringList& paths, const std::function<bool(const QString&)>& isFolder);

    QVariantList rows() const;

    struct State;

signals:
    void rowsChanged();

private:
    void refresh();
    QPointer<FavoritesService> m_favorites;
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
