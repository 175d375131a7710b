#pragma once
// The canonical order payload: turns a pair of eye records into an order
// under one of two presets (the desktop form with both eyes always present,
// every value as text; the web form with only usable eyes) and makes the
// order reference in its two forms.

#include "utils/json_fwd.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

namespace order_format {

inline constexpr std::array<const char*, 6> EYE_FIELDS = {"P", "M", "S", "T", "Diameter", "Zo"};
inline constexpr std::array<const char*, 2> REQUIRED_EYE_FIELDS = {"P", "S"};

struct OrderFormatOptions {
    // Always write both eyes, a missing field as the empty text.
    bool include_empty_eyes = false;
    // Leave out a T that reads as zero.
    bool drop_zero_toric = true;
    // Write every value as text.
    bool stringify_values = false;
};

inline constexpr OrderFormatOptions DESKTOP_OPTIONS{true, false, true};
inline constexpr OrderFormatOptions WEB_OPTIONS{false, true, false};

// style "patient": account + "_" + name (or "Patient", blanks turned into
// "_") + "_" + yyyyMMdd. Any other style: "ZR-" + account + "-" + yyyyMMddHHmmss.
QString build_order_reference(const QString& account_number, const QString& patient_name = QString(),
                              const std::optional<QDateTime>& now = std::nullopt,
                              const QString& style = QStringLiteral("timestamp"));

struct PayloadArgs {
    QString patient_name;
    std::optional<QString> order_reference;
    QString reference_style = QStringLiteral("timestamp");
    std::optional<OrderFormatOptions> options;
    std::optional<QDateTime> now;  // for the generated reference
};

// pivot_data: an object with optional "OD" and "OS" eye records. Keys of the
// payload in order: account_number, order_reference, patient_name, OD, OS.
json_file::Json build_order_payload(const json_file::Json& pivot_data, const QString& account_number,
                                    const PayloadArgs& args = {});

// One eye through the options; nothing when the eye yields no object.
std::optional<json_file::Json> build_eye(const json_file::Json* record, const OrderFormatOptions& options);

}  // namespace order_format
