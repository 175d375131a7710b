/*
 * Checks a sidebar-style button that shows an icon from a file, or an emoji chosen from the icon
 * path when the normal icon cannot be loaded. The tests build real widgets, switch them between
 * normal, active and modal looks, and compare icon, text and style sheet after each step. The
 * icons they generate go into the test's working folder, with a separate subfolder per test so
 * that one test's files cannot satisfy another's lookup. The later tests cover the count badge:
 * when it exists, when it is hidden, how wide it gets and where it sits.
 */
#include "ui/widgets/modern_menu_button.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Icons written into the test's working folder, where resource_path finds them.
QString write_icon(const QString& relative, const QColor& color)
{
    // The file is written under the working folder, but the caller gets the relative path back,
    // because that is the form the button is given.
    const QString path = QDir(test_support::test_workdir()).filePath(relative);
    // QImage::save does not create folders, so the parent must exist first.
    QDir().mkpath(QFileInfo(path).path());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(image.save(path, "PNG"));
    return relative;
}

TEST(ModernMenuButton, EmojiStandsInForMissingIcon)
{
    struct Case {
        const char* path;
        const char* text;
    };
    // The expected text depends on the path alone, so none of these files need to exist. An empty
    // text is a valid result, as for chart_normal, and the upper-case row pins that letter case is
    // ignored.
    const std::vector<Case> cases = {
        {"assets/icons/home_normal.png", "🏠"},
        {"assets/icons/history_normal.png", "📋"},
        {"assets/icons/clipboard.png", "📋"},
        {"assets/icons/folder_normal.png", "📂"},
        {"assets/icons/chart_normal.png", ""},
        {"assets/icons/settings_normal.png", "🔐"},
        {"assets/icons/user.png", "🔐"},
        {"assets/icons/chat_normal.png", "💬"},
        {"assets/icons/exit_normal.png", "❌"},
        {"assets/Icons/box.png", "❌"},  // the letter x anywhere
        {"assets/icons/eye_import_normal.png", "⚙️"},
        {"ASSETS/ICONS/HOME.PNG", "🏠"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ModernMenuButton::fallback_emoji(QString::fromUtf8(c.path)), QString::fromUtf8(c.text));
    }

    // Real buttons whose files are missing (folders that never exist here).
    const std::vector<Case> buttons = {
        {"no_such_assets/icons/home_normal.png", "🏠"},
        {"no_such_assets/icons/settings_normal.png", "🔐"},
        {"no_such_assets/icons/exit_normal.png", "❌"},
        {"no_such_assets/icons/eye_import_normal.png", "⚙️"},
    };
    for (const Case& c : buttons) {
        SCOPED_TRACE(c.path);
        ModernMenuButton button(QString::fromUtf8(c.path), QStringLiteral("no_such_assets/icons/a_active.png"),
                                QStringLiteral("Tip"));
        EXPECT_EQ(button.text(), QString::fromUtf8(c.text));
        // The icon must stay null here, or the button would draw it beside the emoji.
        EXPECT_TRUE(button.icon().isNull());
        EXPECT_EQ(button.font().family(), "Segoe UI Emoji");
        EXPECT_EQ(button.font().pointSize(), 22);
        EXPECT_EQ(button.toolTip(), "Tip");
        EXPECT_EQ(button.size(), QSize(70, 70));
        EXPECT_FALSE(button.is_active());
    }
}

TEST(ModernMenuButton, ReportsIconLoading)
{
    const QString normal = write_icon("assets/report_icons/home_normal.png", Qt::blue);
    // Capture has to start before the button is built, because the messages are printed during
    // construction.
    testing::internal::CaptureStdout();
    ModernMenuButton button(normal, QStringLiteral("no_such_assets/home_active.png"), QStringLiteral("Tip"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("✅ Icône normale chargée: assets/report_icons/home_normal.png"), std::string::npos) << out;
    // The message and the path are searched for separately, so whatever is printed between them is
    // left open.
    EXPECT_NE(out.find("❌ Icône active non trouvée: "), std::string::npos) << out;
    EXPECT_NE(out.find("no_such_assets/home_active.png"), std::string::npos) << out;

    // A path without "/" is not looked up at all.
    testing::internal::CaptureStdout();
    ModernMenuButton bare(QStringLiteral("home.png"), QString(), QStringLiteral("Tip"));
    // Reading the capture also ends it, which is why each check needs its own CaptureStdout call.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bare.text(), "🏠");
}

TEST(ModernMenuButton, UnreadableIconFileFallsBackToEmoji)
{
    const QString path = QDir(test_support::test_workdir()).filePath("assets/broken_icons/home_normal.png");
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    // Closing flushes the buffered bytes, so the button meets a file that exists with content that
    // cannot be decoded, not an empty one.
    file.close();
    ModernMenuButton button(QStringLiteral("assets/broken_icons/home_normal.png"), QString(), QStringLiteral("Tip"));
    EXPECT_TRUE(button.icon().isNull());
    EXPECT_EQ(button.text(), "🏠");
}

TEST(ModernMenuButton, ActiveAndModalLooksSwapIcons)
{
    const QString normal = write_icon("assets/pair_icons/home_normal.png", Qt::blue);
    const QString active = write_icon("assets/pair_icons/home_active.png", Qt::red);
    ModernMenuButton button(normal, active, QStringLiteral("Calculation"), QStringLiteral("#1e4b92"), QSize(70, 70),
                            QSize(35, 35));
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_EQ(button.iconSize(), QSize(35, 35));
    // Copies of a QIcon share one cache key, so equal keys prove which icon is shown without
    // comparing pixels.
    EXPECT_EQ(button.icon().cacheKey(), button.normal_icon().cacheKey());
    const QString normal_style = button.styleSheet();

    button.set_active(true);
    EXPECT_TRUE(button.is_active());
    EXPECT_EQ(button.icon().cacheKey(), button.active_icon().cacheKey());
    EXPECT_NE(button.styleSheet(), normal_style);
    // Only the start of the style is pinned: the colour passed to the constructor becomes the
    // first gradient stop.
    EXPECT_TRUE(button.styleSheet().startsWith(
        "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1e4b92"));

    button.set_active(false);
    EXPECT_FALSE(button.is_active());
    EXPECT_EQ(button.icon().cacheKey(), button.normal_icon().cacheKey());
    EXPECT_EQ(button.styleSheet(), normal_style);

    // The modal look leaves is_active alone.
    button.set_modal_active(true);
    EXPECT_FALSE(button.is_active());
    EXPECT_EQ(button.icon().cacheKey(), button.active_icon().cacheKey());
    EXPECT_NE(button.styleSheet(), normal_style);
    button.set_active(true);
    // Leaving the modal look restores the normal icon and style even though is_active is still
    // true, so the look cannot be used to deduce the flag.
    button.set_modal_active(false);
    EXPECT_TRUE(button.is_active());
    EXPECT_EQ(button.icon().cacheKey(), button.normal_icon().cacheKey());
    EXPECT_EQ(button.styleSheet(), normal_style);
}

TEST(ModernMenuButton, OneLoadedIconDecidesWhatShows)
{
    const QString normal = write_icon("assets/single_icons/home_normal.png", Qt::blue);
    ModernMenuButton only_normal(normal, QStringLiteral("no_such_assets/home_active.png"), QStringLiteral("Tip"));
    const QString normal_style = only_normal.styleSheet();
    // With no active icon to swap in, the style still changes but the normal icon stays.
    only_normal.set_active(true);
    EXPECT_NE(only_normal.styleSheet(), normal_style);
    EXPECT_EQ(only_normal.icon().cacheKey(), only_normal.normal_icon().cacheKey());

    const QString active = write_icon("assets/single_icons/settings_active.png", Qt::red);
    ModernMenuButton only_active(QStringLiteral("no_such_assets/settings_normal.png"), active, QStringLiteral("Tip"));
    EXPECT_EQ(only_active.text(), "🔐");
    EXPECT_TRUE(only_active.icon().isNull());
    // The active icon loaded although the normal one did not, so it first appears when the look
    // changes.
    only_active.set_modal_active(true);
    EXPECT_FALSE(only_active.icon().isNull());
    EXPECT_EQ(only_active.icon().cacheKey(), only_active.active_icon().cacheKey());
    EXPECT_FALSE(only_active.is_active());
}

TEST(ModernMenuButton, BadgeByCount)
{
    ModernMenuButton button(QStringLiteral("no_such_assets/chat.png"), QString(), QStringLiteral("Tip"));
    EXPECT_EQ(button.badge_label(), nullptr);
    button.setup_badge();
    // Fatal on purpose: the lines below dereference the label.
    ASSERT_NE(button.badge_label(), nullptr);
    // isHidden reports the label's own state; isVisible would be false anyway, as the parent
    // button is never shown in this test.
    EXPECT_TRUE(button.badge_label()->isHidden());
    EXPECT_EQ(button.badge_label()->size(), QSize(20, 20));

    struct Case {
        int count;
        const char* text;
        QSize size;
        const char* font;
    };
    // Each character after the first adds 3 pixels of width: "5" gives 20, "42" gives 23 and "99+"
    // gives 26. The font drops from 11px to 10px at two characters.
    const std::vector<Case> cases = {
        {5, "5", QSize(20, 20), "font-size: 11px"},   {9, "9", QSize(20, 20), "font-size: 11px"},
        {10, "10", QSize(23, 20), "font-size: 10px"}, {42, "42", QSize(23, 20), "font-size: 10px"},
        {99, "99", QSize(23, 20), "font-size: 10px"}, {150, "99+", QSize(26, 20), "font-size: 10px"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        button.update_badge(c.count);
        QLabel* badge = button.badge_label();
        EXPECT_FALSE(badge->isHidden());
        EXPECT_EQ(badge->text(), c.text);
        EXPECT_EQ(badge->size(), c.size);
        EXPECT_TRUE(badge->styleSheet().contains(c.font));
        // The badge keeps a 2 pixel gap from the top and right edges, so a wider badge starts
        // further left: for 42 on a 70 pixel button, x is 70 - 23 - 2 = 45.
        EXPECT_EQ(badge->pos(), QPoint(70 - c.size.width() - 2, 2));
    }
    // Zero and negative counts hide the label that the loop left showing.
    button.update_badge(0);
    EXPECT_TRUE(button.badge_label()->isHidden());
    button.update_badge(-3);
    EXPECT_TRUE(button.badge_label()->isHidden());
}

// The sidebar's five icon pairs ship with the program.
TEST(ModernMenuButton, ShippedSidebarIconsLoad)
{
    // Both files of a pair must load, since a missing active icon alone would not bring up the
    // emoji.
    for (const char* name : {"home", "history", "eye_import", "settings", "exit"}) {
        SCOPED_TRACE(name);
        const QString base = QStringLiteral("assets/icons/") + QString::fromLatin1(name);
        ModernMenuButton button(base + "_normal.png", base + "_active.png", QStringLiteral("Tip"));
        EXPECT_FALSE(button.normal_icon().isNull());
        EXPECT_FALSE(button.active_icon().isNull());
        EXPECT_TRUE(button.text().isEmpty());
    }
}

TEST(ModernMenuButton, ResizeKeepsBadgeInCorner)
{
    ModernMenuButton button(QStringLiteral("no_such_assets/chat.png"), QString(), QStringLiteral("Tip"));
    // Qt sends a resize event at once only to a visible widget; for a hidden one it waits until
    // the widget is shown, and the badge would not have moved yet.
    button.show();
    // There is no setup_badge call here, so update_badge itself has to provide the label.
    button.update_badge(42);
    button.setFixedSize(100, 90);
    // The new width moves the badge from x = 45 to 100 - 23 - 2 = 75, while the new height leaves
    // y at 2.
    EXPECT_EQ(button.badge_label()->pos(), QPoint(100 - 23 - 2, 2));
}

}  // namespace
