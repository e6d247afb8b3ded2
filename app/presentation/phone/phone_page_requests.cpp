/*
 * Passes every page request made through the context's `pages` on to QML, signal to signal, when
 * the context holds one.
 */
#include "app/presentation/phone/phone_page_requests.h"

#include "app/presentation/phone/phone_context.h"

namespace parvolan {

VelkPhoneRequests::VelkPhoneRequests(QObject* parent) : QObject(parent) {
    if (PhonePageRequests* requests = PhoneContext::current().pages)
        connect(requests, &PhonePageRequests::wanted, this, &VelkPhoneRequests::wanted);
}

} // namespace parvolan
