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

#include <cstdio>
#include <string>

namespace {

// A suite's output is often seen cut to its first and last lines (a CI summary keeps only those), and
// gtest lists the failed tests a few lines before its end. The last line names each failed test and
// where its first failure was, so a flaky test can be told from that one line.
class LastLineOfFailures : public ::testing::EmptyTestEventListener {
  public:
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || m_currentHasFailure)
            return;
        m_currentHasFailure = true;
        std::string message = result.summary() ? result.summary() : "";
        // One line: gtest's message spreads the compared values over several.
        std::string flat;
        for (const char c : message) {
            const bool space = c == '\n' || c == ' ';
            if (!space || (!flat.empty() && flat.back() != ' '))
                flat += space ? ' ' : c;
        }
        if (flat.size() > 200)
            flat.resize(200);
        if (!m_line.empty())
            m_line += "; ";
        m_line += m_currentTest.empty() ? std::string("(set-up)") : m_currentTest;
        m_line += " at ";
        m_line += result.file_name() ? result.file_name() : "?";
        m_line += ':' + std::to_string(result.line_number()) + ": " + flat;
    }
    // The name is kept here: asking gtest for the running test from inside a result report waits on
    // the lock gtest holds while it reports.
    void OnTestStart(const ::testing::TestInfo& test) override {
        m_currentHasFailure = false;
        m_currentTest = std::string(test.test_suite_name()) + '.' + test.name();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_currentTest.clear(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        if (!m_line.empty())
            std::fprintf(stdout, "failed: %s\n", m_line.c_str());
        std::fflush(stdout);
    }

  private:
    std::string m_line;
    std::string m_currentTest;
    bool m_currentHasFailure = false;
};

} // namespace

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
    ::testing::UnitTest::GetInstance()->listeners().Append(new LastLineOfFailures);
    return RUN_ALL_TESTS();
}
