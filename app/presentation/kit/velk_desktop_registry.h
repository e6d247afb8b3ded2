#pragma once

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The run's desktop registry (the current one at each read) as QML reads it: the root view makes its layers from `layers`
// and every module opens another module's page by its registered name, never by its file.
// In the kit, which every interface module imports, since a feature's layer opens pages too.
class VelkDesktopRegistry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Each layer as {name, url, asynchronous, takes}, in stacking order.
    Q_PROPERTY(QVariantList layers READ layers CONSTANT)
public:
    explicit VelkDesktopRegistry(QObject* parent = nullptr);

    QVariantList layers() const;
    // The file of the page registered as `name`; an empty url (and a warning) when none is.
    Q_INVOKABLE QUrl page(const QString& name) const;
    // The file of the page registered as `name`, for a place any module may fill (the card of a
    // running ability, say); an empty url, quietly, when none did.
    Q_INVOKABLE QUrl optionalPage(const QString& name) const;
    // The sheet registered for owner questions of `kind`; an empty url when none is.
    Q_INVOKABLE QUrl questionSheet(const QString& kind) const;
};

} // namespace parvolan
