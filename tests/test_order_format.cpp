// The canonical order payload: each preset against exact JSON (key order
// included), and the two reference forms.
#include "services/order_format.h"
#include "utils/json_file.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using json_file::Json;
using order_format::OrderFormatOptions;
using order_format::PayloadArgs;

// Checks the order payload as compact text, so key order and number formatting count as much as
// the values. A table runs the desktop, web and default options over complete, partial and
// malformed records, and the later cases cover the order reference, with a fixed time where exact
// text is expected. Input is written as JSON text and parsed here.
Json parse(const char* text) { return Json::parse(text); }

// Single-digit month, day, hour, minute and second show that the stamp is zero-padded:
// 20260307090502.
const QDateTime kNow(QDate(2026, 3, 7), QTime(9, 5, 2));

TEST(OrderFormat, PayloadsByPreset)
{
    // Empty options are passed on as they are and select the default behaviour.
    struct Case {
        const char* what;
        const char* pivot;
        std::optional<OrderFormatOptions> options;
        const char* expected_eyes;  // the payload without its three leading keys
    };
    // The keys are out of order and one is unknown, so the expected results show both the fixed
    // field order and that "extra" is dropped.
    const char* full_od =
        R"({"OD": {"Zo": "5", "S": "44.00", "extra": "x", "T": "0.00", "Diameter": "11.00", "M": "0.25", "P": "45.00"}})";
    // Desktop output lists both eyes with six text fields, blank where a value is missing. The
    // others leave out an eye without P or S and drop a T equal to zero, whether it is the text
    // "0.00" or the number 0.
    const Case cases[] = {
        {"desktop: both eyes, six fields each in field order, zero T kept", full_od, order_format::DESKTOP_OPTIONS,
         R"({"OD":{"P":"45.00","M":"0.25","S":"44.00","T":"0.00","Diameter":"11.00","Zo":"5"},)"
         R"("OS":{"P":"","M":"","S":"","T":"","Diameter":"","Zo":""}})"},
        {"default: zero T dropped, absent eye left out", full_od, std::nullopt,
         R"({"OD":{"P":"45.00","M":"0.25","S":"44.00","Diameter":"11.00","Zo":"5"}})"},
        {"default: eye lacking S left out", R"({"OD": {"P": "45.00", "M": "0.25"}, "OS": {"P": "1", "S": "2"}})",
         std::nullopt, R"({"OS":{"P":"1","S":"2"}})"},
        {"default: empty P counts as missing", R"({"OD": {"P": "", "S": "44.00"}})", std::nullopt, R"({})"},
        {"web: numbers unchanged, numeric zero T dropped, empty text kept",
         R"({"OS": {"P": 45.5, "S": 44, "T": 0, "Zo": 6, "M": ""}})", order_format::WEB_OPTIONS,
         R"({"OS":{"P":45.5,"M":"","S":44,"Zo":6}})"},
        {"web: T that is no number stays", R"({"OD": {"P": "45", "S": "44", "T": "n/a"}})",
         order_format::WEB_OPTIONS, R"({"OD":{"P":"45","S":"44","T":"n/a"}})"},
        {"desktop: numbers, booleans and nulls as text", R"({"OD": {"P": 45.5, "S": 44, "T": 0.0, "Zo": true, "M": null}})",
         order_format::DESKTOP_OPTIONS,
         R"({"OD":{"P":"45.5","M":"","S":"44","T":"0.0","Diameter":"","Zo":"True"},)"
         R"("OS":{"P":"","M":"","S":"","T":"","Diameter":"","Zo":""}})"},
        {"records that are not objects are no records", R"({"OD": "garbage", "OS": null})", std::nullopt, R"({})"},
        {"pivot that is not an object", R"([1, 2])", order_format::DESKTOP_OPTIONS,
         R"({"OD":{"P":"","M":"","S":"","T":"","Diameter":"","Zo":""},)"
         R"("OS":{"P":"","M":"","S":"","T":"","Diameter":"","Zo":""}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PayloadArgs args;
        args.patient_name = "Jean Dupont";
        args.order_reference = QStringLiteral("REF-1");
        args.options = c.options;
        const Json payload = order_format::build_order_payload(parse(c.pivot), "ACC-7", args);
        // The three leading keys are added in the order the payload must have, and the eyes
        // follow.
        Json expected = Json::object();
        expected["account_number"] = "ACC-7";
        expected["order_reference"] = "REF-1";
        expected["patient_name"] = "Jean Dupont";
        const Json eyes = parse(c.expected_eyes);
        for (auto& [key, value] : eyes.items()) expected[key] = value;
        // An indent of -1 gives a single line, so 44 and "44" or two swapped keys make the texts
        // differ.
        EXPECT_EQ(json_file::dump(payload, -1), json_file::dump(expected, -1));
    }
}

TEST(OrderFormat, GeneratedReferenceAndDefaultName)
{
    PayloadArgs args;
    args.now = kNow;
    // An empty pivot leaves just the three leading keys, with "Patient" standing in for the name
    // that was not set.
    Json payload = order_format::build_order_payload(Json::object(), "ACC", args);
    EXPECT_EQ(json_file::dump(payload, -1),
              R"({"account_number":"ACC","order_reference":"ZR-ACC-20260307090502","patient_name":"Patient"})");

    args.patient_name = "Anna  Li";
    args.reference_style = "patient";
    payload = order_format::build_order_payload(Json::object(), "ACC", args);
    // Each space becomes one underscore, so two spaces give two. Only the reference changes; the
    // name keeps its spaces.
    EXPECT_EQ(payload["order_reference"], "ACC_Anna__Li_20260307");
    EXPECT_EQ(payload["patient_name"], "Anna  Li");
}

TEST(OrderFormat, References)
{
    struct Case {
        QString name;
        QString style;
        QString expected;
    };
    // A style that is not recognised gives the timestamp form, which leaves the name out.
    const Case cases[] = {
        {"Anna  Li", "patient", "ACC_Anna__Li_20260307"},
        {"", "patient", "ACC_Patient_20260307"},
        {"Anna Li", "timestamp", "ZR-ACC-20260307090502"},
        {"Anna Li", "anything", "ZR-ACC-20260307090502"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(order_format::build_order_reference("ACC", c.name, kNow, c.style), c.expected)
            << c.style.toStdString();

    // Uses the real clock, so only the shape can be checked.
    const QString now_ref = order_format::build_order_reference("ACC");
    ASSERT_TRUE(now_ref.startsWith("ZR-ACC-"));
    // Skips the 7 characters of "ZR-ACC-", leaving 8 digits of date and 6 of time.
    const QString stamp = now_ref.mid(7);
    EXPECT_EQ(stamp.size(), 14);
    EXPECT_TRUE(QRegularExpression("^\\d{14}$").match(stamp).hasMatch()) << stamp.toStdString();
}

}  // namespace
