// Runs the kit's Qt Quick Test cases in a private home over services of their own (the
// appearance is saved to their settings), with the toast slot on a hand-moved timer.
#include "app/presentation/theme/velk_fonts.h"
#include "tests/app/presentation/kit/manual_kit_timer.h"
#include "tests/support/test_services.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

namespace {

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        parvolan::VelkFonts::load();
        auto timer = std::make_unique<parvolan::test::ManualKitTimer>();
        m_timer = timer.get();
        m_services = std::make_unique<parvolan::test::TestServices>(
            parvolan::test::TestServices::Options{{}, std::move(timer)});
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty(QStringLiteral("testTimer"), m_timer);
    }
    void cleanupTestCase() { m_services.reset(); }

private:
    parvolan::test::ManualKitTimer* m_timer = nullptr;
    std::unique_ptr<parvolan::test::TestServices> m_services;
};

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/parvolan-kit-test-XXXXXX"));
    if (!sandbox.isValid())
        return 2;
    for (const auto& [variable, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "home/.config"},
                                        {"XDG_DATA_HOME", "home/.local/share"},
                                        {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
        const QString path = sandbox.filePath(QString::fromLatin1(sub));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(variable, QFile::encodeName(path));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "kit", KIT_QUICK_TEST_DIR, &setup);
}

#include "kit_quick_main.moc"
