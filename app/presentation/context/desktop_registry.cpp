#include "app/presentation/context/desktop_registry.h"

#include <algorithm>

namespace parvolan {

namespace {

// Read and set on the event loop's thread only, like the app context.
const DesktopRegistry* g_registry = nullptr;

} // namespace

void DesktopRegistry::addLayer(DesktopLayer layer) {
    const auto after = std::upper_bound(m_layers.begin(), m_layers.end(), layer.order,
                                        [](int order, const DesktopLayer& row) { return order < row.order; });
    m_layers.insert(after, std::move(layer));
}

void DesktopRegistry::addPage(DesktopPage page) {
    m_pages.append(std::move(page));
}

QUrl DesktopRegistry::pageUrl(const QString& name) const {
    for (const DesktopPage& page : m_pages)
        if (page.name == name)
            return page.url;
    return {};
}

void DesktopRegistry::addQuestionSheet(DesktopQuestionSheet sheet) {
    // A later registration for a kind replaces the earlier one, so a kind has one sheet.
    for (DesktopQuestionSheet& row : m_questionSheets)
        if (row.kind == sheet.kind) {
            row = std::move(sheet);
            return;
        }
    m_questionSheets.append(std::move(sheet));
}

QStringList DesktopRegistry::questionKinds() const {
    QStringList kinds;
    for (const DesktopQuestionSheet& sheet : m_questionSheets)
        kinds.append(sheet.kind);
    return kinds;
}

QUrl DesktopRegistry::questionSheetUrl(const QString& kind) const {
    for (const DesktopQuestionSheet& sheet : m_questionSheets)
        if (sheet.kind == kind)
            return sheet.url;
    return {};
}

const DesktopRegistry& DesktopRegistry::current() {
    static const DesktopRegistry none;
    return g_registry ? *g_registry : none;
}

DesktopRegistryScope::DesktopRegistryScope(const DesktopRegistry& registry) : m_previous(g_registry) {
    g_registry = &registry;
}

DesktopRegistryScope::~DesktopRegistryScope() {
    g_registry = m_previous;
}

QUrl moduleFile(const QString& uri, const QString& file) {
    // qt_add_qml_module's resource prefix (cmake/parvolan.cmake) and the module's folder of its URI.
    QString folder = uri;
    folder.replace(QLatin1Char('.'), QLatin1Char('/'));
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/%1/%2").arg(folder, file));
}

} // namespace parvolan
