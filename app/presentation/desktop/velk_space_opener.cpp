/*
 * Relays the context's SpacePageRequests::openWanted as its own signal, or stays silent when the
 * context has no such object at construction.
 */
#include "app/presentation/desktop/velk_space_opener.h"

#include "app/presentation/desktop/desktop_context.h"
#include "app/presentation/context/space_page_requests.h"

namespace parvolan {

VelkSpaceOpener::VelkSpaceOpener(QObject* parent)
    : QObject(parent)
    , m_requests(DesktopContext::current().spaceRequests) {
    if (m_requests)
        connect(m_requests, &SpacePageRequests::openWanted, this, &VelkSpaceOpener::openWanted);
}

} // namespace parvolan
