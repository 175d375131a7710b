// Every picture the program names is installed beside it and loads, so no
// emoji has to stand in for a missing one.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "test_support.h"
#include "ui/actions/pdf_action.h"
#include "ui/widgets/modern_menu_button.h"
#include "utils/helpers.h"
#include "utils/paths.h"
#include "utils/translations.h"

#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

bool loads(const QString& path)
{
    // canRead recognises the format from the start of the file; read decodes all of it, so a
    // picture that is cut short or damaged can still fail here.
    QImageReader reader(path);
    return reader.canRead() && !reader.read().isNull();
}

}  // namespace

TEST(Assets, EveryPictureNamedInTheSourcesIsThere)
{
    // "assets/..." written out in the code, resolved as the program resolves it.
    const QRegularExpression named(QStringLiteral(R"re("(assets/[^"]+\.(?:png|ico|jpg))")re"));
    // A set, because the same picture may be named in several sources and needs checking once.
    QSet<QString> names;
    QDirIterator it(QStringLiteral(VYRN_SOURCE_DIR) + "/src", {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile source(it.next());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        auto matches = named.globalMatch(QString::fromUtf8(source.readAll()));
        while (matches.hasNext()) names.insert(matches.next().captured(1));
    }
    // With a wrong source folder or a pattern that matches nothing, the loop below would have
    // nothing to check and the test would pass. The minimum prevents that.
    ASSERT_GE(names.size(), 8);
    for (const QString& name : names) {
        const QString path = helpers::resource_path(name);
        EXPECT_TRUE(QFile::exists(path)) << name.toStdString();
        // Icon files are checked for presence only, since Qt decodes them through an optional
        // image plugin.
        if (!name.endsWith(".ico")) { EXPECT_TRUE(loads(path)) << name.toStdString(); }
    }
    // These names come from constants and go through get_asset_path, not resource_path, so they
    // are loaded separately.
    for (const char* logo : {pdf_action::kCountryLogo, pdf_action::kProductLogo})
        EXPECT_TRUE(loads(paths::get_asset_path(QString::fromUtf8(logo)))) << logo;
}

TEST(Assets, TheWindowShowsPicturesNotStandIns)
{
    translations::save_language("en");
    core::translation_manager().set_current_language("en");
    VYRNCalculator window;
    for (ModernMenuButton* button : {window.ui().home_btn.data(), window.ui().history_btn.data(), window.ui().auto_import_btn.data(),
                                     window.ui().lock_btn.data(), window.ui().exit_btn.data()}) {
        // Both states need a picture, or the button would lose its icon when it changes state.
        EXPECT_FALSE(button->normal_icon().isNull()) << button->toolTip().toStdString();
        EXPECT_FALSE(button->active_icon().isNull()) << button->toolTip().toStdString();
    }
    for (QPushButton* button : {window.ui().chat_button.data(), window.ui().floating_btn.data(), window.ui().clear_button.data()}) {
        EXPECT_FALSE(button->icon().isNull()) << button->toolTip().toStdString();
        EXPECT_TRUE(button->text().isEmpty()) << button->text().toStdString();
    }
}
