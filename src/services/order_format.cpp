/*
 * Builds the JSON order from two eye records. build_order_payload settles the reference and
 * heading fields, then passes each eye to build_eye, which picks the known fields and applies the
 * options; an eye that yields nothing is left out of the payload. The functions keep no changing
 * state, but the result depends on the current time when no time is given.
 */
#include "services/order_format.h"
#include "utils/json_file.h"

namespace order_format {

using json_file::Json;

namespace {

// The value as the order's text: texts unchanged, booleans and numbers in
// the form the web side writes them ("True", "45", "45.0").
std::string value_text(const Json& value)
{
    // Texts and booleans are handled before the dump, which would put quotes around a text and
    // write booleans in lower case.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    return json_file::dump(value, -1);
}

bool reads_as_zero(const Json& value)
{
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;
    if (!value.is_string()) return false;
    bool ok = false;
    const double number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
    return ok && number == 0.0;
}

// Only a missing field, null or the empty text counts as no value; a 0 is a value.
bool has_value(const Json& record, const char* field)
{
    const auto it = record.find(field);
    if (it == record.end() || it->is_null()) return false;
    return !(it->is_string() && it->get<std::string>().empty());
}

}  // namespace

QString build_order_reference(const QString& account_number, const QString& patient_name,
                              const std::optional<QDateTime>& now, const QString& style)
{
    const QDateTime time = now.value_or(QDateTime::currentDateTime());
    if (style == QLatin1String("patient")) {
        QString name = patient_name.isEmpty() ? QStringLiteral("Patient") : patient_name;
        // Replaces each space singly, so "A  B" with two spaces becomes "A__B".
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return account_number + "_" + name + "_" + time.toString("yyyyMMdd");
    }
    return "ZR-" + account_number + "-" + time.toString("yyyyMMddHHmmss");
}

std::optional<Json> build_eye(const Json* record, const OrderFormatOptions& options)
{
    // A record that is not an object is no record.
    const bool present = record && record->is_object();
    if (!present && !options.include_empty_eyes) return std::nullopt;
    static const Json empty = Json::object();
    const Json& eye = present ? *record : empty;
    // Without empty eyes, P and S must both be filled: P = -3 with S = "" drops the whole eye,
    // whatever the other fields hold.
    if (!options.include_empty_eyes) {
        for (const char* field : REQUIRED_EYE_FIELDS)
            if (!has_value(eye, field)) return std::nullopt;
    }

    Json out = Json::object();
    for (const char* field : EYE_FIELDS) {
        const auto it = eye.find(field);
        if (it == eye.end() || it->is_null()) {
            if (options.include_empty_eyes) out[field] = "";
            continue;
        }
        out[field] = options.stringify_values ? Json(value_text(*it)) : *it;
    }
    if (options.drop_zero_toric && out.contains("T") && reads_as_zero(out["T"])) out.erase("T");
    if (out.empty()) return std::nullopt;
    return out;
}

Json build_order_payload(const Json& pivot_data, const QString& account_number, const PayloadArgs& args)
{
    // Absent options mean the struct's defaults, which equal WEB_OPTIONS.
    const OrderFormatOptions options = args.options.value_or(OrderFormatOptions{});
    const QString reference = args.order_reference.value_or(
        build_order_reference(account_number, args.patient_name, args.now, args.reference_style));

    Json payload = Json::object();
    payload["account_number"] = account_number.toStdString();
    payload["order_reference"] = reference.toStdString();
    payload["patient_name"] = (args.patient_name.isEmpty() ? QStringLiteral("Patient") : args.patient_name).toStdString();
    for (const char* eye : {"OD", "OS"}) {
        const Json* record = nullptr;
        if (pivot_data.is_object()) {
            const auto it = pivot_data.find(eye);
            // Points into pivot_data without copying. A null or missing eye leaves the pointer
            // null, which build_eye turns into six empty texts under DESKTOP_OPTIONS and into
            // nothing under WEB_OPTIONS.
            if (it != pivot_data.end() && !it->is_null()) record = &*it;
        }
        if (auto object = build_eye(record, options)) payload[eye] = std::move(*object);
    }
    return payload;
}

}  // namespace order_format
