// Screens and states the language walks do not reach (dialogs opened from a
// side path, pop-up menus, the ready-made history widgets, every settings
// tab), saved through test_support::grab_screen when VYRN_GRAB_DIR names a
// folder; skipped otherwise. bench/grab_screens.sh runs these with the walks.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "ui/network/network_status_widget.h"
#include "reader_fixtures.h"
#include "ui/ordrix_config_dialog.h"
#include "services/ordrix_integration.h"
#include "ui/topography/topography_controller.h"
#include "test_support.h"
#include "tools/tms4_static_figure.h"
#include "tools/tms4_viewer_window.h"
#include "topographes/tms4.h"
#include "topographes/tms4_viewer_analysis.h"
#include "ui/chat_widget.h"
#include "ui/settings_dialog.h"
#include "ui/topography/topography_details_dialog.h"
#include "utils/database.h"
#include "ui/first_run_setup.h"
#include "ui/history/history_widgets.h"
#include "utils/translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

using json_file::Json;

// Saves the choice and also switches the running translation manager, so the saved and the active
// language agree.
void use_language(const QString& lang)
{
    translations::save_language(lang);
    core::translation_manager().set_current_language(lang);
}

// The test parameter is the language code, so each test body is instantiated once per language and
// the code becomes the prefix of its picture names.
class ScreenGrabs : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once: the language is not switched and the test body
        // does not run, but TearDown still does.
        if (qEnvironmentVariableIsEmpty("VYRN_GRAB_DIR")) GTEST_SKIP() << "set VYRN_GRAB_DIR to grab the screens";
        use_language(lang());
    }
    // The language outlives the fixture, so it goes back to French for whatever test runs next.
    void TearDown() override { use_language("fr"); }
    QString lang() const { return QString::fromLatin1(GetParam()); }
    void grab(QWidget* window, const QString& name)
    {
        // The widget is shown before it is grabbed. A call with "ordrix" in the English run is
        // saved under the name en_ordrix.
        window->show();
        test_support::grab_screen(window, lang() + "_" + name);
    }
};

TEST_P(ScreenGrabs, SettingsTabsOrdrixAndFirstRunDialogs)
{
    // Declared first, so it is in place before the main window is built and is destroyed after it.
    test_support::MessageRecorder boxes;
    auto w = std::make_unique<VYRNCalculator>();
    // The dialog is declared after the window that made it and is therefore destroyed before it.
    std::unique_ptr<SettingsDialog> settings = w->modal_account_number();
    // The count is read from the widget, so a newly added tab gets its picture without a change
    // here.
    for (int tab = 0; tab < settings->tab_widget->count(); ++tab) {
        settings->tab_widget->setCurrentIndex(tab);
        grab(settings.get(), QString("settings_tab_%1").arg(tab));
    }
    // The dialog below is handed this object, which must stay alive as long as the dialog does.
    ordrix_integration::OrdrixIntegration integration(database::get_db_path());
    ordrix_integration::OrdrixConfigDialog ordrix(nullptr, integration);
    grab(&ordrix, "ordrix");
    first_run_setup::FirstRunSetupDialog first_run;
    grab(&first_run, "first_run");
}

TEST_P(ScreenGrabs, StatusStripChatAndDetailsGradings)
{
    NetworkStatusWidget strip;
    strip.resize(400, 30);
    strip.on_status_changed(false, "down");
    grab(&strip, "status_offline");
    strip.on_status_changed(true, "up");
    grab(&strip, "status_online");

    database::init_db();
    ChatWidget chat(nullptr, nullptr);
    chat.display_message("Hello", true, "2026-01-02T08:00:00");
    chat.display_message("Hi there", false, "2026-01-02T08:01:00");
    chat.on_connection_status_changed(true);
    chat.on_orders_updated({QVariantMap{{"order_reference", "R-1"}, {"status", "pending"}},
                            QVariantMap{{"order_reference", "R-2"}, {"status", "delivered"}}});
    grab(&chat, "chat_with_messages");

    // Each eccentricity grading and astigmatism colour.
    const Json cases[] = {
        {{"Exc flat", 0.2}, {"Exc steep", 0.4}, {"Axis flat", 0}, {"K flat", 42.0}, {"K steep", 42.5}},
        {{"Exc flat", 0.6}, {"Exc steep", 0.35}, {"Axis flat", 90}, {"K flat", 42.0}, {"K steep", 43.5}},
        {{"K flat", 42.0}, {"K steep", 44.5}},
    };
    // Numbers the pictures from details_1 to details_3, in the order of the cases.
    int n = 0;
    // K steep minus K flat is 0.5, 1.5 and 2.5 in the three cases. The last has no eccentricity or
    // axis values, so the dialog is also drawn with those missing.
    for (const Json& keratometry : cases) {
        const Json pivot{{"header",
                          {{"patient", {{"name", "Wang Fang"}, {"eye", "OD"}}},
                           {"keratometry", keratometry},
                           {"topograph", {{"name", "TMS_Binary"}, {"type", "SimpleImporter"}}},
                           {"created_at", "2024-06-01T08:30:00"}}},
                         {"points", Json::array()}};
        TopographyDetailsDialog details(pivot, "OD");
        grab(&details, QString("details_%1").arg(++n));
    }
}

TEST_P(ScreenGrabs, HistoryWidgets)
{
    // The history helpers hand back raw pointers to parentless widgets here, so the test takes
    // ownership to have them deleted.
    std::unique_ptr<QFrame> header(history::create_statistics_header());
    grab(header.get(), "stat_header");
    std::unique_ptr<QFrame> card(history::create_stat_card("Orders", 12));
    grab(card.get(), "stat_card");
    auto [search, edit] = history::create_modern_search_bar();
    std::unique_ptr<QFrame> search_owner(search);
    grab(search, "search_bar");
    for (bool checked : {false, true}) {
        auto [toggle, box] = history::create_toggle_switch("Sent only", checked);
        std::unique_ptr<QFrame> owner(toggle);
        grab(toggle, checked ? "toggle_on" : "toggle_off");
    }
    std::unique_ptr<QFrame> empty(history::create_empty_state());
    grab(empty.get(), "empty_state");
    history::LoadingAnimation loading;
    // Stopped before the grab so that the picture does not depend on how far the animation has
    // run.
    loading.timer()->stop();
    grab(&loading, "loading");
    for (const char* status : {"saved", "sent"}) {
        history::ModernHistoryCard entry(
            {{"name", "Wang Fang"}, {"date", "2026-01-02"}, {"statut", status}, {"data", "OD: 1\nOS: 2"}});
        grab(&entry, QString("compact_card_") + status);
    }
}

TEST_P(ScreenGrabs, TopographyMenu)
{
    QWidget window;
    QLabel preview(&window);
    window.show();
    TopographyController controller(&window);
    // Queued before the menu is opened, so that it fires from the event loop that runs while the
    // menu is up. Without a QMenu as the active popup, the cast gives null and no picture is
    // saved.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            grab(menu, "topography_menu");
            // Closing the menu from inside the callback lets the call that opened it return.
            menu->close();
        }
    });
    controller._show_context_menu(QPoint(2, 2), "OD", &preview);
}

// The developer tools' TMS-4 figures (no language of their own: English only).
TEST_P(ScreenGrabs, Tms4Figures)
{
    // Without this, the zh run would save the same English figures again under another prefix.
    if (lang() != "en") GTEST_SKIP();
    const QString dir = test_support::fresh_dir("tms4_grab");
    reader_fixtures::write_tms4_export(dir, 64, 34);
    const auto run = tms4_pivot::run_viewer_console(dir);
    // The result is dereferenced below, so a failed read must end the test here.
    ASSERT_TRUE(run);
    tms4_pivot::Tms4AnalysisWindow window(*run);
    window.resize(1400, 900);
    window.show();
    // Pending layout and paint events are handled first, so that map_rect answers for the final
    // window size.
    QApplication::processEvents();
    // Four pixels right of the centre of the first map, so the click lands beside the exact
    // middle.
    const QPointF at = window.map_rect(0).center() + QPointF(4, 0);
    QMouseEvent click(QEvent::MouseButtonPress, at, at, window.mapToGlobal(at.toPoint()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the click before it returns, so the grab already shows its effect.
    QApplication::sendEvent(&window, &click);
    grab(&window, "tms4_viewer");
    // Reads the same export folder again, through the other reader.
    const auto older = tms4::run_console(dir);
    ASSERT_TRUE(older);
    tms4::Tms4StaticFigure figure(*older);
    figure.resize(1400, 900);
    grab(&figure, "tms4_static_figure");
}

INSTANTIATE_TEST_SUITE_P(Languages, ScreenGrabs, ::testing::Values("en", "zh"));

}  // namespace
