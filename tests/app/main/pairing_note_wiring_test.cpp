#include "app/main/pairing_note_wiring.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/kit/velk_toasts.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvolan;

namespace {

enum class CodeEnd { shown, empty, failed, pairedFirst };

struct AskingCase {
    CodeEnd end;
    QString toast;
};

// Lets the event loop run for `ms`, timers and all.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// A pairing that waits on the other owner names the code on this screen once it is known, and
// only a real code: an empty or failed one, or a pairing that ended within the delay, says nothing.
TEST(PairingNoteWiringTest, AWaitingPairingShowsItsCodeOnceKnown) {
    const AskingCase cases[] = {
        {CodeEnd::shown, QStringLiteral("Asking Phone to connect · code 4821")},
        {CodeEnd::empty, QString()},
        {CodeEnd::failed, QString()},
        {CodeEnd::pairedFirst, QString()},
    };
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/pairing-note-XXXXXX"));
    test::Device device(dir.path(), QStringLiteral("A"), 0, 0, nullptr);
    VelkToasts toasts(std::make_unique<QtKitTimer>());
    toasts.setHasLayer(true);
    sayWhenAsking(*device.pairing, toasts);
    for (const AskingCase& c : cases) {
        SCOPED_TRACE(int(c.end));
        toasts.show(QString());
        NearbyPairing pairing;
        device.pairing->sayAsking(QStringLiteral("Phone"), pairing);
        if (c.end == CodeEnd::pairedFirst)
            pairing.result.complete(std::shared_ptr<SecurePeerClient>());
        spin(150);
        EXPECT_EQ(toasts.message(), QString()) << "nothing is said before the code is known";
        if (c.end == CodeEnd::failed)
            pairing.code.completeError(std::make_exception_ptr(std::runtime_error("no code")));
        else
            pairing.code.complete(c.end == CodeEnd::empty ? QString() : QStringLiteral("4821"));
        if (c.toast.isEmpty()) {
            spin(200);
            EXPECT_EQ(toasts.message(), QString());
        } else {
            EXPECT_TRUE(test::runUntil([&] { return toasts.message() == c.toast; }))
                << toasts.message().toStdString();
        }
    }
}
