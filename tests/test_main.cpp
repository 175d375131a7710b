// Test entry point: every test process gets a fresh private HOME and working
// folder, so no test reads or writes the real user's files, and a
// QApplication on the offscreen platform for widget tests.

#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {
QString g_home;
QString g_workdir;
}  // namespace

namespace test_support {
QString test_home() { return g_home; }
QString test_workdir() { return g_workdir; }
}  // namespace test_support

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();

    QTemporaryDir root(QDir::tempPath() + "/vyrn-test-XXXXXX");
    root.setAutoRemove(std::getenv("VYRN_KEEP_TEST_DIRS") == nullptr);
    g_home = root.path() + "/home";
    g_workdir = root.path() + "/work";
    QDir().mkpath(g_home);
    QDir().mkpath(g_workdir);
    ::setenv("HOME", QFile::encodeName(g_home).constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "CALCULATOR_MODE", "CALCULATOR_SERVER_IP", "XDG_DATA_HOME"})
        ::unsetenv(v);
    QDir::setCurrent(g_workdir);

#if defined(__SANITIZE_ADDRESS__)
    // The offscreen platform plugin keeps its screen and cursor for the
    // process's life; only what the tests themselves allocate is checked.
    __lsan_disable();
#endif
    QApplication app(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return RUN_ALL_TESTS();
}
