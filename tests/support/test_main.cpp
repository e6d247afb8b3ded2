// Every test process gets a private sandbox: HOME and the XDG folders point into a fresh
// temporary folder, so nothing a test writes or reads belongs to the person running it.
#include <QCoreApplication>
#include <QDir>
#if defined(PARVOLAN_TEST_WIDGETS)
#include <QApplication>
#elif defined(PARVOLAN_TEST_GUI)
#include <QGuiApplication>
#endif
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/parvolan-test-XXXXXX"));
    if (!sandbox.isValid())
        return 2;
    const QString root = sandbox.path();
    const auto setFolder = [&](const char* variable, const QString& sub) {
        const QString path = root + QLatin1Char('/') + sub;
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    };
    setFolder("HOME", QStringLiteral("home"));
    setFolder("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    setFolder("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    setFolder("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    setFolder("XDG_STATE_HOME", QStringLiteral("home/.local/state"));
    setFolder("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                  QFileDevice::ExeOwner);
    qputenv("PARVOLAN_TEST_SANDBOX", QFile::encodeName(root));

#ifdef PARVOLAN_TEST_GUI
    // Windows and QML run without a display: tests never need a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef PARVOLAN_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QGuiApplication app(argc, argv);
#endif
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
