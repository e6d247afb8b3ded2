#include "app/presentation/workspace/velk_dock_search.h"

namespace parvolan {

VelkDockSearch::VelkDockSearch(QObject* parent)
    : QObject(parent) {}

void VelkDockSearch::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    // A blank typed after a word changes nothing the pages show, so they are not asked again.
    const QString query = text.trimmed();
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
}

void VelkDockSearch::open() {
    if (m_open)
        return;
    m_open = true;
    emit openChanged();
}

void VelkDockSearch::close() {
    if (!m_open && m_text.isEmpty())
        return;
    setText(QString());
    if (m_open) {
        m_open = false;
        emit openChanged();
    }
}

} // namespace parvolan
