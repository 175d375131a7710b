// Start-up role resolution against the process's private HOME, and the
// splash with the main window behind it.
#include "ui/main_window/calculator.h"
#include "core/startup.h"
#include "ui/main_window/startup_window.h"
#include "utils/paths.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QSplashScreen>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(paths::INSTALLATION_CONFIG());
        QFile::remove(paths::NETWORK_CONFIG());
    }
    static void write_installation(const char* text)
    {
        QFile f(paths::INSTALLATION_CONFIG());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

TEST_F(Startup, ForcedClientWritesPrivateNetworkFile)
{
    // The config folder went missing and the umask opens everything.
    QDir(paths::CONFIG_DIR()).removeRecursively();
    test_support::ScopedUmask open_umask(0);
    const auto r = startup::resolve_configuration("client", "192.0.2.7");
    EXPECT_EQ(test_support::mode_of(paths::CONFIG_DIR()), 0700);
    ASSERT_TRUE(r.config.has_value());
    EXPECT_TRUE(r.from_environment);
    EXPECT_EQ((*r.config)["mode"], "client");
    EXPECT_EQ((*r.config)["server_host"], "192.0.2.7");
    EXPECT_EQ((*r.config)["configured_at"], "env-override");
    EXPECT_EQ((*r.config)["_temporary"], true);
    const QByteArray expected = QByteArray("{\n  \"server_host\": \"192.0.2.7\",\n  \"server_port\": 8888,\n"
                                           "  \"client_name\": \"TEST-CLIENT-") +
                                QByteArray::number(::getpid()) +
                                "\",\n  \"auto_connect\": true,\n  \"auto_sync\": true,\n  \"sync_interval\": 60,\n"
                                "  \"discovery_enabled\": false,\n  \"log_level\": \"INFO\",\n"
                                "  \"max_retry_attempts\": 3,\n  \"connection_timeout\": 10,\n  \"sync_timeout\": 30\n}";
    EXPECT_EQ(read(paths::NETWORK_CONFIG()), expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(paths::NETWORK_CONFIG()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(startup::server_from_installation_file().has_value());
}

TEST_F(Startup, OverrideRules)
{
    struct Case {
        const char* label;
        const char* file;  // nullptr: no installation file
        const char* forced;
        const char* mode;   // expected mode, nullptr: wizard needed
        bool network_file;
    };
    const Case cases[] = {
        {"forced server writes nothing", nullptr, "server", "server", false},
        {"empty forced mode means unset", nullptr, "", nullptr, false},
        {"no file no override", nullptr, nullptr, nullptr, false},
        {"file wins over override", "{\"mode\": \"server\"}", "client", "server", false},
        {"unparsable file counts as none", "{mode:", "client", "client", true},
        {"other forced value taken as it stands", nullptr, "kiosk", "kiosk", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        if (c.file) write_installation(c.file);
        const auto r = startup::resolve_configuration(c.forced ? c.forced : "", "localhost");
        if (!c.mode) {
            EXPECT_FALSE(r.config.has_value());
        } else {
            ASSERT_TRUE(r.config.has_value());
            EXPECT_EQ(startup::mode_of(*r.config), c.mode);
        }
        EXPECT_EQ(QFile::exists(paths::NETWORK_CONFIG()), c.network_file);
    }
}

TEST_F(Startup, ServerAddressFromFileOnly)
{
    write_installation("{\"mode\": \"server\"}");
    auto a = startup::server_from_installation_file();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->host, "0.0.0.0");
    EXPECT_EQ(a->port, 8888);
    write_installation("{\"mode\": \"server\", \"server_host\": \"127.0.0.1\", \"server_port\": 9999}");
    a = startup::server_from_installation_file();
    EXPECT_EQ(a->host, "127.0.0.1");
    EXPECT_EQ(a->port, 9999);
    write_installation("{\"mode\": \"client\"}");
    EXPECT_FALSE(startup::server_from_installation_file().has_value());
}

TEST(StartupSplash, FortyByThirtyPercentTruncated)
{
    EXPECT_EQ(startup::splash_box({1920, 1080}), QSize(768, 324));
    EXPECT_EQ(startup::splash_box({1366, 768}), QSize(546, 230));
}

// The window is built while the splash is up but shows only when the
// splash's time is over, centred, and the splash then goes.
TEST(StartupSplash, WindowBuiltBehindTheSplashShownWhenItsTimeIsUp)
{
    auto of_type = [](auto* kind) {
        using T = std::remove_pointer_t<decltype(kind)>;
        QList<T*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w)) found << t;
        return found;
    };
    VYRNCalculator* shown = nullptr;
    QElapsedTimer clock;
    clock.start();
    qint64 shown_after = -1;
    startup_window::show_splash_then_main_window(600, [&](VYRNCalculator* w) {
        shown = w;
        shown_after = clock.elapsed();
    });
    ASSERT_EQ(of_type(static_cast<QSplashScreen*>(nullptr)).size(), 1);
    EXPECT_TRUE(of_type(static_cast<QSplashScreen*>(nullptr)).front()->isVisible());
    while (clock.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (shown_after < 0) {  // a slow machine may not have built it yet
        const auto built = of_type(static_cast<VYRNCalculator*>(nullptr));
        ASSERT_LE(built.size(), 1);
        for (VYRNCalculator* w : built) EXPECT_FALSE(w->isVisible());
    }
    while (!shown && clock.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(shown);
    EXPECT_GE(shown_after, 600);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(of_type(static_cast<VYRNCalculator*>(nullptr)).size(), 1);  // the one built behind the splash
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_TRUE(of_type(static_cast<QSplashScreen*>(nullptr)).isEmpty());
    shown->close();
    QApplication::processEvents();
}

// The splash keeps its whole time. A coarse timer rounds its end to a
// half second of the monotonic clock when one lies within 5 % of it, so
// started 100 to 250 ms past one it ends 100 ms early: start it there.
TEST(StartupSplash, SplashKeepsItsWholeTime)
{
    auto phase_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_nsec / 1000000 % 500;
    };
    while (phase_ms() != 100) {
    }
    VYRNCalculator* shown = nullptr;
    QElapsedTimer clock;
    qint64 ended_after = -1;
    startup_window::show_splash_then_main_window(
        startup_window::kSplashMs, [&](VYRNCalculator* w) { shown = w; }, [&] { ended_after = clock.elapsed(); });
    clock.start();  // the splash's time counts from the call's return
    while (!shown && clock.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(shown);
    EXPECT_GE(ended_after, startup_window::kSplashMs - 1);  // the clock started a few microseconds late
    shown->close();
    QApplication::processEvents();
}

}  // namespace
