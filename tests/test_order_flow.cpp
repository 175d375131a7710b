// The main window's result actions end to end on the offscreen platform:
// fields filled, Zozorivov clicked, then Save, Send, Copy and PDF clicked,
// with the ordering service played by a loopback TLS server.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "ui/actions/send_order.h"
#include "dated_writes.h"
#include "test_http_server.h"
#include "test_support.h"
#include "ui/actions/pdf_action.h"
#include "ui/api_config_dialog.h"
#include "ui/settings_dialog.h"
#include "utils/database.h"
#include "utils/history_entries.h"
#include "utils/json_file.h"
#include "utils/record_store.h"
#include "utils/secure_api_client.h"
#include "utils/secure_config.h"
#include "utils/sqlite_db.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using json_file::Json;
using test_support::MessageRecorder;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

// Drives the calculator window with real button clicks and checks what a click leaves behind:
// message boxes, history rows, order files on disk and the requests a local server received. A
// case normally calls configure(), scripts the server's answer, calls calculate() and only then
// clicks, because a click returns once the whole action is over. The fixture wipes the database,
// order folder and settings file first, so row counts and ids can be checked as exact numbers.
// history() and order_files() read the stored state afresh at each call, independently of what the
// window shows. A MessageRecorder placed just before a click collects that action's boxes.
const QString OD = QStringLiteral("Right Eye (OD)");
const QString OS = QStringLiteral("Left Eye (OS)");

// What is typed for one eye. The constants below fill it by position, so moving a member would
// silently put numbers in the wrong fields. The diameter is text because it goes into a line edit,
// where "11,8" with a comma is also valid input.
struct EyeEntry {
    double sphere = 0, cylinder = 0;
    int axis = 0;
    QString diameter;
    QString zo = "Zo 5mm";
    double k_flat = 30, k_steep = 30;
};

// A toric right eye on Zo 6mm and a spherical left eye on Zo 5mm.
const EyeEntry kRight{-2.25, -0.75, 90, "11,8", "Zo 6mm", 42.0, 43.0};
// Zero cylinder and equal K values give a result without T, while kRight gives one with T. Several
// cases depend on having one eye of either kind.
const EyeEntry kLeft{-1.0, 0.0, 0, "11.5", "Zo 5mm", 43.0, 43.0};

// Types one eye's values through the window's own widgets. A field is looked up by the eye label
// plus a suffix, and the suffixes must match the window's spelling exactly, including "_KFlat"
// without a space and "_K steep" with one.
void fill(VYRNCalculator& w, const QString& eye, const EyeEntry& e)
{
    w.field_as<QDoubleSpinBox>(eye + "_sphere")->setValue(e.sphere);
    w.field_as<QDoubleSpinBox>(eye + "_cylinder")->setValue(e.cylinder);
    w.field_as<QSpinBox>(eye + "_axis")->setValue(e.axis);
    w.field_as<QLineEdit>(eye + QString::fromUtf8("_Corneal ø 30°"))->setText(e.diameter);
    w.field_as<QComboBox>(eye + "_Zo_combo")->setCurrentText(e.zo);
    w.field_as<QDoubleSpinBox>(eye + "_KFlat")->setValue(e.k_flat);
    w.field_as<QDoubleSpinBox>(eye + "_K steep")->setValue(e.k_steep);
}

// One history row joined with its wearer's name. history() fills it by position, so the member
// order has to follow the column order of the query there.
struct Entry {
    qint64 id = 0;
    QString statut, comment, reference, zo_od;
};

// Reads the history through a connection of its own, so it sees what the action has committed
// rather than what the window holds in memory. Rows come oldest first: rows[0] is the first entry
// the case made.
std::vector<Entry> history()
{
    sqlite_db::Connection c(database::DB_PATH());
    auto st = c.prepare(
        "SELECT h.id, h.statut, h.user_comment, w.reference, h.zo_od FROM historique h "
        "LEFT JOIN wearers w ON w.id = h.wearer_id ORDER BY h.id");
    // The LEFT JOIN keeps an entry that has no matching wearer, so such a row would still count in
    // the size checks.
    std::vector<Entry> rows;
    while (st.step())
        rows.push_back({static_cast<qint64>(st.column_int(0)), st.column_text(1), st.column_text(2), st.column_text(3), st.column_text(4)});
    return rows;
}

// Returns bare file names sorted by name, so callers add the folder before reading one. A folder
// that does not exist yet gives an empty list, which is how "nothing written" is checked.
QStringList order_files()
{
    return QDir(QDir(database::get_data_dir()).filePath("order")).entryList({"order_*.json"}, QDir::Files, QDir::Name);
}

// Deletes the database file and builds a new one, so ids start over. The first wearer then has id
// 1, which the "order_1_" file name check relies on.
void reset_db()
{
    QFile::remove(database::DB_PATH());
    database::init_db();
}

// Holds the server, the window and the recorded waits for one case. Members are destroyed in
// reverse order, so the window goes before the server it talks to.
class ResultActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fresh database and order folder for each case.
        reset_db();
        QDir(QDir(database::get_data_dir()).filePath("order")).removeRecursively();
        // Without this, settings saved by configure() in an earlier case would reach the one that
        // needs an unconfigured program.
        QFile::remove(secure_config::instance().config_file());
        secure_config::instance().set_credential_store(std::make_shared<secure_config::NoCredentialStore>());

        secure_api_client::SecureAPIClient::Options options;
        // The server presents its own certificate, so the client has to be told to accept that one
        // for the TLS connection to succeed.
        options.ca_bundle = server.certificate_file();
        // Retry pauses are noted instead of slept, so a case with a failing server does not wait
        // in real time.
        options.wait = [this](int seconds) { waits.push_back(seconds); };
        secure_api_client::instance().set_options(options);

        // The language is set before the window is built, since the cases compare English titles
        // and texts.
        translations::save_language("en");
        core::translation_manager().set_current_language("en");
        window = std::make_unique<VYRNCalculator>();
        window->resize(1400, 750);
        // The window must really be shown: a child widget reports isVisible() as true only when
        // its parents are visible too, and calculate() checks that for the Send button.
        window->show();
    }
    // The wait callback installed in SetUp captures this fixture, and the client is shared by the
    // whole program. Resetting the options here drops the callback before the fixture is gone.
    void TearDown() override { secure_api_client::instance().set_options({}); }

    // Points the program at the local server. The account given here starts the order reference,
    // as in "ACC-7_Client 12_" followed by the date.
    void configure(const QString& account = "ACC-7")
    {
        secure_config::save_api_config("k3y-test-secret", server.url("/api/orders"), account);
    }

    // Fills both eyes (or one) and clicks Zozorivov.
    void calculate(const QString& name = "Client 12", bool left_eye = true)
    {
        fill(*window, OD, kRight);
        if (left_eye) fill(*window, OS, kLeft);
        window->ui().name_input->setText(name);
        // Limited to this helper, so boxes from the calculation do not end up among those a case
        // counts after its own click.
        MessageRecorder none;
        QTest::mouseClick(window->ui().calculate_btn, Qt::LeftButton);
        // A failing ASSERT leaves only this helper, not the calling case, so later failures in
        // that case may merely follow from this one.
        ASSERT_TRUE(none.empty());
        ASSERT_TRUE(window->ui().top_send_btn->isVisible());
    }

    // Returns when the button's handler has finished, including any dialogs it ran. That is why
    // the cases can check requests and rows on the very next line.
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Builds a JSON answer with the given status. Cases that need a delay set it on the returned
    // object.
    static ScriptedReply reply(int status, const QByteArray& body = "{}")
    {
        ScriptedReply r;
        r.status = status;
        r.body = body;
        r.headers = {{"Content-Type", "application/json"}};
        return r;
    }

    TestHttpServer server{TestHttpServer::Mode::Tls};
    std::vector<int> waits;
    // Created in SetUp rather than with the fixture, because the database, client options and
    // language have to be in place first.
    std::unique_ptr<VYRNCalculator> window;
};

// The order object expected for one eye: the record's lens keys in order, Zo bare.
Json eye_object(const QVariantMap& record)
{
    // Keys the record lacks are skipped, so a spherical eye yields no T. The insertion order
    // matters because the result is compared as dumped text.
    Json eye = Json::object();
    for (const char* key : {"P", "M", "T", "S", "Diameter", "Zo"})
        if (record.contains(key))
            eye[key] = std::string(key) == "Zo" ? send_order::bare_zo(record.value(key)).toStdString()
                                                : record.value(key).toString().toStdString();
    return eye;
}

// Follows a successful order through its traces: request, history row, order file, boxes and the
// cleared window. The two spaces in the name check that it is passed on unchanged.
TEST_F(ResultActions, SendPostsTheOrderAndLeavesOneSentEntry)
{
    configure();
    server.queue(reply(201, R"({"order_id": "A-1", "status": "received"})"));
    calculate("Client  12");
    // Copied before the click, because a successful send clears the session's results.
    const QVariantMap od = window->session().od.result->to_map();
    const QVariantMap os = window->session().os.result->to_map();
    ASSERT_TRUE(od.contains("T"));
    ASSERT_FALSE(os.contains("T"));

    MessageRecorder boxes;
    click(window->ui().top_send_btn);

    const auto requests = server.requests();
    // An ASSERT, because the lines below index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/orders");
    EXPECT_EQ(requests[0].header("X-API-KEY"), "k3y-test-secret");
    const Json sent = Json::parse(requests[0].body.toStdString());
    Json expected = Json::object();
    // For an order on 7 March 2026 this gives "ACC-7_Client  12_20260307".
    expected["order_reference"] = ("ACC-7_Client  12_" + QDate::currentDate().toString("yyyyMMdd")).toStdString();
    expected["account_number"] = "ACC-7";
    expected["OD"] = eye_object(od);
    expected["OS"] = eye_object(os);
    // Comparing the dumped text checks key order as well as values.
    EXPECT_EQ(sent.dump(), expected.dump());
    EXPECT_EQ(sent["OD"]["Zo"], "6");
    EXPECT_EQ(sent["OS"]["Zo"], "5");

    // One entry, now sent, with the lens values as calculated.
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].statut, "sent");
    // The comment says what happened, not what was about to.
    EXPECT_TRUE(QRegularExpression("^Order sent \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$").match(rows[0].comment).hasMatch())
        << rows[0].comment.toStdString();
    EXPECT_EQ(rows[0].reference, "Client  12");
    // The unit is removed only in the order that goes out: history keeps "6mm" where the request
    // carried "6".
    EXPECT_EQ(rows[0].zo_od, "6mm");

    // The order file holds what was sent and is named by the wearer id.
    const QStringList files = order_files();
    ASSERT_EQ(files.size(), 1u);
    // The wearer is the first one in a fresh database, hence id 1.
    EXPECT_TRUE(files[0].startsWith("order_1_"));
    const auto stored = json_file::read_json(QDir(database::get_data_dir()).filePath("order/" + files[0]));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->dump(), sent.dump());

    ASSERT_EQ(boxes.messages().size(), 2u);
    const auto& success = boxes.messages()[0];
    EXPECT_EQ(success.title, QString::fromUtf8("✅ Success"));
    EXPECT_EQ(success.kind, dialog_seam::MessageKind::Information);
    // A bold main text over the details, on a white box with 13 px labels.
    EXPECT_EQ(success.text, "Order sent successfully!");
    EXPECT_TRUE(success.informative_text.startsWith("Your order has been sent to Cadrelle Order platform.<br><br>"));
    EXPECT_TRUE(success.informative_text.contains("ACC-7_Client  12_"));
    EXPECT_TRUE(success.style_sheet.contains("background-color: white"));
    EXPECT_TRUE(success.style_sheet.contains("font-size: 13px"));
    EXPECT_TRUE(success.style_sheet.contains("font-weight: bold"));
    // The second box appears after the success box, so the order of the messages is checked too.
    EXPECT_EQ(boxes.messages()[1].title, "Order Sent");
    EXPECT_TRUE(window->ui().name_input->text().isEmpty());
    EXPECT_TRUE(!window->session().od.has_result());
    EXPECT_FALSE(window->ui().top_send_btn->isVisible());
}

// A refused order must leave the window ready for another try. The entry is recorded as saved with
// a "Pending send" comment, and a later success updates that same row.
TEST_F(ResultActions, RefusedOrderKeepsOneSavedEntryAndShowsServerTextEscaped)
{
    configure();
    // The error text contains markup characters because the box shows its details as rich text,
    // where unescaped tags would be taken as formatting.
    server.queue(reply(400, R"({"error": "<b>P</b> out of range & more"})"));
    calculate();
    MessageRecorder boxes;
    click(window->ui().top_send_btn);

    ASSERT_EQ(server.requests().size(), 1u);
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].statut, "saved");
    EXPECT_TRUE(rows[0].comment.startsWith("Pending send ")) << rows[0].comment.toStdString();
    ASSERT_EQ(boxes.messages().size(), 1u);
    const auto& box = boxes.last();
    EXPECT_EQ(box.title, QString::fromUtf8("❌ Order Failed"));
    EXPECT_EQ(box.kind, dialog_seam::MessageKind::Critical);
    EXPECT_EQ(box.text, "Failed to send order");
    const QString& details = box.informative_text;
    EXPECT_TRUE(details.contains("<b>Error</b>: Validation error: &lt;b&gt;P&lt;/b&gt; out of range &amp; more"))
        << details.toStdString();
    EXPECT_FALSE(details.contains("<b>P</b>"));
    EXPECT_TRUE(details.contains(order_files().value(0)));
    EXPECT_FALSE(box.style_sheet.isEmpty());

    // Fields and results stay as calculated, Zo with its unit.
    EXPECT_EQ(window->ui().name_input->text(), "Client 12");
    // Stripping the unit for the request must not alter the results held by the window, or the
    // next send would record a bare "6" in history.
    EXPECT_EQ(window->session().od.result->to_map().value("Zo").toString(), "6mm");

    // Sending the same results again re-sends their entry, which keeps its Zo.
    server.queue(reply(200));
    click(window->ui().top_send_btn);
    const auto after = history();
    ASSERT_EQ(after.size(), 1u);
    // The same id shows that the row was updated, not deleted and written again.
    EXPECT_EQ(after[0].id, rows[0].id);
    EXPECT_EQ(after[0].statut, "sent");
    EXPECT_TRUE(after[0].comment.startsWith("Order sent ")) << after[0].comment.toStdString();
    EXPECT_EQ(after[0].zo_od, "6mm");
    EXPECT_EQ(Json::parse(server.requests().back().body.toStdString())["OD"]["Zo"], "6");
    EXPECT_EQ(order_files().size(), 2);  // the first order's file is kept
}

// Each send's order file stays as its record whatever the outcome, from
// either Send, even when two sends of one entry fall in the same second.
TEST_F(ResultActions, TwoSendsInOneSecondKeepBothOrderFiles)
{
    configure();
    MessageRecorder boxes;
    calculate("Anne Page");
    click(window->ui().top_save_btn);  // the entry the history page sends
    // Kept for the second writer below, which sends this stored entry by id without using the
    // window.
    const qint64 saved = history().at(0).id;
    calculate("Client 12");

    const QString folder = QDir(database::get_data_dir()).filePath("order");
    // Pairs a way of sending with the name whose wearer id appears in the resulting file names.
    struct Row {
        dated_writes::DatedWriter writer;
        QString wearer;
    };
    const Row rows[] = {
        {{"main window Send", folder,
          [&] {
              // The answer is queued inside the callback because the callback runs twice and each
              // run uses one up. Refusing the order keeps the results in the window, so the second
              // run can send them again.
              server.queue(reply(400, R"({"error": "refused"})"));
              click(window->ui().top_send_btn);
          }},
         "Client 12"},
        {{"history page Send", folder,
          [&] {
              // Takes the place of the network call, so this path writes its order file without
              // reaching the server.
              const auto refuse = [](const Json&) { return std::make_pair(false, QStringLiteral("refused")); };
              EXPECT_EQ(history::send_order_outcome(saved, refuse).kind, history::SendOutcome::Kind::Refused);
          }},
         "Anne Page"},
    };
    for (const Row& row : rows) {
        // Emptied for each row, so files from the previous way of sending are not counted.
        QDir(folder).removeRecursively();
        dated_writes::expect_two_writes_keep_both(row.writer);
        // The first order of its second keeps the plain name.
        const QString wearer = QString::number(record_store::RecordStore().wearer_id(row.wearer));
        // Matches names such as order_2_20260307_090502.json exactly. A second order in the same
        // second must get a different name, so it fails this pattern and is not counted.
        const QRegularExpression plain("^order_" + wearer + "_\\d{8}_\\d{6}\\.json$");
        int plain_orders = 0;
        for (const QString& name : order_files()) {
            const auto stored = json_file::read_json(QDir(folder).filePath(name));
            // A file counts only if it parses and holds an order; a matching name alone is not
            // enough.
            if (stored && stored->contains("order_reference") && plain.match(name).hasMatch()) ++plain_orders;
        }
        EXPECT_EQ(plain_orders, 1) << row.writer.name << ": " << order_files().join(", ").toStdString();
    }
    // Two writes through the window make two requests, while the history path adds none.
    EXPECT_EQ(server.requests().size(), 2u);
}

// The automatic "Pending send" comment is replaced on success, but one edited by hand is not. The
// edited text starts with the same words on purpose, so a check of the beginning alone would lose
// the note.
TEST_F(ResultActions, NotesWrittenWhileAnOrderWaitedStayWhenItGoes)
{
    configure();
    server.queue(reply(400, R"({"error": "refused"})"));
    calculate();
    MessageRecorder boxes;
    click(window->ui().top_send_btn);
    ASSERT_EQ(history().size(), 1u);
    const qint64 id = history()[0].id;
    record_store::RecordStore().update_comment(id, "Pending send, patient asked to wait for Monday");

    server.queue(reply(200));
    click(window->ui().top_send_btn);
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].statut, "sent");
    EXPECT_EQ(rows[0].comment, "Pending send, patient asked to wait for Monday");
}

// Decides when a send reuses an entry: unsent results sent again do, a new calculation or an
// already sent entry does not. The clicks below end in three rows: saved, sent, sent.
TEST_F(ResultActions, ChangedResultsAfterAFailedSendGetAnEntryOfTheirOwn)
{
    configure();
    // A default reply answers any number of sends, unlike a queued one, and stays until it is
    // replaced.
    server.set_default_reply(reply(400, R"({"error": "refused"})"));
    // One eye: the flow writes the Zo choice into the empty left record, which
    // does not make it another order.
    calculate("Client 12", false);
    MessageRecorder boxes;
    click(window->ui().top_send_btn);
    click(window->ui().top_send_btn);
    ASSERT_EQ(history().size(), 1u);

    // Another calculation is another order; an entry already sent is never reused.
    calculate("Client 13");
    click(window->ui().top_send_btn);
    ASSERT_EQ(history().size(), 2u);
    server.set_default_reply(reply(201));
    // This retry succeeds on Client 13's waiting entry, so row two turns to sent and the window is
    // cleared. The same name calculated again then gets row three.
    click(window->ui().top_send_btn);
    calculate("Client 13");
    click(window->ui().top_send_btn);
    const auto rows = history();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].statut, "saved");
    EXPECT_EQ(rows[1].statut, "sent");
    EXPECT_EQ(rows[2].statut, "sent");
}

TEST_F(ResultActions, SendKeepsTheWindowResponsiveUntilItsMessage)
{
    configure();
    // A service that answers each try late and badly: three tries with the
    // waits between them (shortened, but real sleeps).
    ScriptedReply slow = reply(503);
    // Three delayed answers take at least 900 ms, which leaves plenty of time for a 20 ms timer to
    // fire.
    slow.delay_ms = 300;
    server.set_default_reply(slow);
    // Built from scratch, so the certificate has to be set again; the fixture's options are
    // replaced, not extended.
    auto options = secure_api_client::SecureAPIClient::Options();
    options.ca_bundle = server.certificate_file();
    // Shortens one second to 50 ms, so a wait of 2 seconds sleeps for 100 ms. The sleep is real,
    // so waiting on the GUI thread would show up as missing ticks.
    options.wait = [](int seconds) { std::this_thread::sleep_for(std::chrono::milliseconds(50 * seconds)); };
    secure_api_client::instance().set_options(options);
    calculate();

    // The GUI thread's own timer keeps firing while the progress dialog is up.
    // The progress dialog is modal over the window, so the window itself
    // takes no input meanwhile.
    int ticks_while_sending = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Counts only ticks that arrive while the progress dialog is on screen, so those before or
        // after the send prove nothing by accident.
        auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (progress && progress->isVisible() && progress->windowTitle() == "Order Submission") {
            // Send reached meanwhile (the button is behind the busy bar, not gone) is refused and says why.
            if (++ticks_while_sending == 1) window->ui().top_send_btn->click();
        }
    });
    ticker.start(20);
    MessageRecorder boxes;
    click(window->ui().top_send_btn);
    ticker.stop();

    // Three tries of one order. The click made during the send adds no request.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_GE(ticks_while_sending, 5);  // a blocked event loop would show at most one
    ASSERT_EQ(boxes.messages().size(), 2u);
    EXPECT_EQ(boxes.messages()[0].title, "Order Submission");
    EXPECT_EQ(boxes.messages()[0].text,
              QString::fromUtf8("⏳ An order is already being sent. Please wait for its result before sending another one."));
    // The refused second click left no history entry either.
    EXPECT_EQ(history().size(), 1u);
    EXPECT_EQ(boxes.last().title, QString::fromUtf8("❌ Order Failed"));
    // The client's reason, in the window's language.
    EXPECT_TRUE(boxes.last().informative_text.contains("API server error after 3 attempts"))
        << boxes.last().informative_text.toStdString();
}

// No configure() here, so the send fails before any request and a question offers the settings.
TEST_F(ResultActions, SendWithoutSettingsOffersTheSettingsAndSendsNothing)
{
    calculate();
    MessageRecorder boxes;
    // Answers are used in order: Ok closes the failure box, Yes accepts the offer to open the
    // settings.
    boxes.answer_next(QMessageBox::Ok);
    boxes.answer_next(QMessageBox::Yes);
    // "Yes" opens the settings dialog on its API tab; close it unchanged.
    int opened_tab = -1;
    // The settings dialog runs its own event loop inside the click, so only a timer can reach it.
    // It polls until the dialog is the active modal window, then closes it.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget())) {
            opened_tab = d->tab_widget->currentIndex();
            d->reject();
            closer.stop();
        }
    });
    closer.start(20);
    click(window->ui().top_send_btn);
    // Stays at -1 if the dialog never opened, so this also checks that it did.
    EXPECT_EQ(opened_tab, 4);

    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(boxes.messages().size(), 2u);
    EXPECT_EQ(boxes.messages()[0].title, QString::fromUtf8("❌ Order Failed"));
    EXPECT_EQ(boxes.messages()[1].title, "API Configuration");
    EXPECT_EQ(boxes.messages()[1].kind, dialog_seam::MessageKind::Question);
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].statut, "saved");
    EXPECT_EQ(window->ui().name_input->text(), "Client 12");

    // The order file is kept, under the test account.
    const QStringList files = order_files();
    ASSERT_EQ(files.size(), 1u);
    const auto stored = json_file::read_json(QDir(database::get_data_dir()).filePath("order/" + files[0]));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["account_number"], "ZR-TEST");
    EXPECT_TRUE(QString::fromStdString((*stored)["order_reference"].get<std::string>()).startsWith("ZR-TEST_Client 12_"));
}

// Calls the flow directly with valid results but one input missing. It has to return false
// quietly, with no box, row, file or request.
TEST_F(ResultActions, FlowRefusesIncompleteWindowsWithoutRecording)
{
    configure();
    calculate();
    struct Case {
        const char* what;
        QString name;
        QString od_diameter, os_diameter;
    };
    // A name or diameter made only of spaces counts as empty, as the " " for the left eye shows.
    const Case cases[] = {
        {"blank name", "   ", "11.8", "11.5"},
        {"no corneal diameter", "Client 12", "", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->ui().name_input->setText(c.name);
        window->field_as<QLineEdit>(OD + QString::fromUtf8("_Corneal ø 30°"))->setText(c.od_diameter);
        window->field_as<QLineEdit>(OS + QString::fromUtf8("_Corneal ø 30°"))->setText(c.os_diameter);
        MessageRecorder boxes;
        EXPECT_FALSE(send_order::send_and_export(*window));
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(order_files().isEmpty());
    EXPECT_TRUE(server.requests().empty());
}

// Compares two entry points with the same name: the window's refuses results that no longer match
// the fields, while send_order's goes by the eyes whose diameter is filled.
TEST_F(ResultActions, ResultPageSendSendsOnlyFilledEyesAndSavesOneEntry)
{
    configure();
    // A 200 answer counts as success even when its body cannot be parsed.
    server.queue(reply(200, "not json"));
    calculate();
    // Left eye's diameter emptied after the calculation: the window sends
    // nothing until Zozorivov is pressed again...
    window->field_as<QLineEdit>(OS + QString::fromUtf8("_Corneal ø 30°"))->clear();
    {
        MessageRecorder refused;
        EXPECT_FALSE(window->send_and_export());
        ASSERT_EQ(refused.messages().size(), 1u);
        EXPECT_EQ(refused.last().title, "Results out of date");
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(history().empty());
    }
    // ...while the flow itself orders only the filled eyes.
    MessageRecorder boxes;
    EXPECT_TRUE(send_order::send_and_export(*window));

    ASSERT_EQ(server.requests().size(), 1u);
    const Json sent = Json::parse(server.requests()[0].body.toStdString());
    EXPECT_TRUE(sent.contains("OD"));
    // The left eye still has a calculated result, so it is the empty diameter that keeps it out of
    // the order.
    EXPECT_FALSE(sent.contains("OS"));
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].statut, "sent");
    // The flow itself shows one box; the Send click in the first case produced two.
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_TRUE(boxes.last().informative_text.contains(QString::fromUtf8("Commande envoyée avec succès")));
}

// Saving works without a name and without server settings, as configure() is not called here.
TEST_F(ResultActions, SaveStoresOneSavedEntryAndClears)
{
    struct Case {
        const char* what;
        QString name;
        bool left_eye;
    };
    const Case cases[] = {{"named, both eyes", "Wang Fang", true}, {"no name, right eye only", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts with an empty history, so a single row is expected both times.
        reset_db();
        calculate(c.name, c.left_eye);
        MessageRecorder boxes;
        click(window->ui().top_save_btn);
        const auto rows = history();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].statut, "saved");
        EXPECT_TRUE(rows[0].comment.startsWith("Manual save "));
        // Without a name the reference is made up as "Patient_" and at least ten digits.
        if (c.name.isEmpty())
            EXPECT_TRUE(QRegularExpression("^Patient_\\d{10,}$").match(rows[0].reference).hasMatch())
                << rows[0].reference.toStdString();
        else
            EXPECT_EQ(rows[0].reference, c.name);
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().title, "Save Success");
        EXPECT_TRUE(window->ui().name_input->text().isEmpty());
        EXPECT_FALSE(window->ui().top_save_btn->isVisible());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ResultActions, CopyPutsTheLensTextOnTheClipboard)
{
    calculate();
    const QVariantMap od = window->session().od.result->to_map();
    const QVariantMap os = window->session().os.result->to_map();
    // A known text makes it visible whether the click wrote to the clipboard.
    QGuiApplication::clipboard()->setText("before");
    MessageRecorder boxes;
    click(window->ui().top_copy_btn);
    EXPECT_TRUE(boxes.empty());
    // The toric eye has its own product line and a T value, while the spherical one has neither.
    // Unlike the order, the copied text keeps Zo with its unit.
    const QString expected = "Client 12\n\nOD: VYRNT XOV\nParameters: P: " + od["P"].toString() +
                             ", M: " + od["M"].toString() + ", S: " + od["S"].toString() + ", T: " +
                             od["T"].toString() + QString::fromUtf8(", ⌀: ") + od["Diameter"].toString() +
                             ", Zo: 6mm\n\nOS: VYRN XOB\nParameters: P: " + os["P"].toString() + ", M: " +
                             os["M"].toString() + ", S: " + os["S"].toString() + QString::fromUtf8(", ⌀: ") +
                             os["Diameter"].toString() + ", Zo: 5mm";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);

    // Nothing calculated: a parentless warning, clipboard untouched.
    window->clear_all_fields();
    QGuiApplication::clipboard()->setText("before");
    click(window->ui().top_copy_btn);
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, "No Data");
    EXPECT_EQ(boxes.last().parent, nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

// Exports through the button with the file dialog and the viewer replaced, so the case neither
// waits for input nor starts another program.
TEST_F(ResultActions, PdfWritesTheReport)
{
    calculate();
    const QString path = QDir(test_support::test_workdir()).filePath("report.pdf");
    QStringList opened;
    // Returns the opener that was set before, so it can be put back. The replacement only notes
    // the path and reports success.
    const auto previous = pdf_action::set_viewer_opener([&](const QString& p) {
        opened << p;
        return true;
    });
    MessageRecorder boxes;
    test_support::FileDialogAnswerer files;
    files.answer_next({path});
    click(window->ui().top_pdf_btn);
    // Restored before the first ASSERT, which could end the case early, and while the captured
    // list still exists.
    pdf_action::set_viewer_opener(previous);

    QFile pdf(path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // PDF files begin with these five bytes.
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    EXPECT_EQ(opened, QStringList{path});
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, "PDF Export");
}

}  // namespace
