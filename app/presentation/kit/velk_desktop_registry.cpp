/*
 * Passes QML's questions on to the current desktop registry, looked up at each call so that
 * nothing is cached here. Layers become plain maps that QML can read, and pages and question
 * sheets become urls. Only page warns about an empty url; the other two lookups hand it back
 * silently.
 */
#include "app/presentation/kit/velk_desktop_registry.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

VelkDesktopRegistry::VelkDesktopRegistry(QObject* parent) : QObject(parent) {}

QVariantList VelkDesktopRegistry::layers() const {
    QVariantList rows;
    // The rows keep the registry's sequence; the order number itself is not passed on.
    for (const DesktopLayer& layer : DesktopRegistry::current().layers())
        rows.append(QVariantMap{{QStringLiteral("name"), layer.name},
                                {QStringLiteral("url"), layer.url},
                                {QStringLiteral("asynchronous"), layer.asynchronous},
                                {QStringLiteral("takes"), layer.takes}});
    return rows;
}

QUrl VelkDesktopRegistry::page(const QString& name) const {
    const QUrl url = DesktopRegistry::current().pageUrl(name);
    if (url.isEmpty())
        qWarning("No page is registered as %s", qPrintable(name));
    return url;
}

QUrl VelkDesktopRegistry::optionalPage(const QString& name) const {
    return DesktopRegistry::current().pageUrl(name);
}

QUrl VelkDesktopRegistry::questionSheet(const QString& kind) const {
    return DesktopRegistry::current().questionSheetUrl(kind);
}

} // namespace parvolan
