#pragma once
// The order flow: turns the main window's current results into an order,
// keeps a copy of it as a JSON file in the data folder's "order" folder and
// posts it to the ordering service, then tells the practitioner the outcome.

#include "utils/json_file.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class VYRNCalculator;

namespace send_order {

// The order payload: order_reference, account_number, then "OD" and "OS" for
// each filled eye whose record has both P and S. An eye object carries those
// of P, M, T, S, Diameter and Zo that the record has, as they are (Zo is
// expected bare: "5" or "6").
json_file::Json build_order_data(const QString& account_number, const QString& wearer_name, const QString& date,
                                 const std::optional<QVariantMap>& od, const std::optional<QVariantMap>& os);

// "5mm" / "Zo 6mm" -> "5" / "6"; anything that is not a text becomes "".
QString bare_zo(const QVariant& zo);

// Runs the whole flow on the window; true only when the service accepted the
// order. Every refusal and failure is reported here; nothing is thrown.
//
// entry_id is the history entry the caller has just saved for this order:
// the flow marks it "sent" on success and leaves it "saved" otherwise, so one
// order leaves one entry. Without one the flow saves the entry itself.
bool send_and_export(VYRNCalculator& window, std::optional<qint64> entry_id = std::nullopt);

}  // namespace send_order
