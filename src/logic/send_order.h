#pragma once
// The order flow: turns the main window's current results into an order,
// keeps a copy of it as a JSON file in the data folder's "order" folder and
// posts it to the ordering service, then tells the practitioner the outcome.

#include "utils/json_fwd.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class QWidget;
class VYRNCalculator;

namespace send_order {

// What the flow reads and runs on the calculator it sends from: the main
// window, or a stand-in that only carries a wearer name, the eye fields the
// flow checks and the two lens records. Eyes are "Right Eye (OD)" and
// "Left Eye (OS)".
class OrderContext {
public:
    virtual ~OrderContext() = default;
    // Parent of the boxes and the progress dialog, area of the tooltips. A
    // context without a widget gets parentless boxes, no tooltips and no
    // offer to open the settings.
    virtual QWidget* widget() { return nullptr; }
    // Makes a missing record an empty one and writes the Zo choices into them.
    virtual void update_result_values() = 0;
    // The wearer name as typed (the flow trims it).
    virtual QString wearer_name() const = 0;
    // Whether the eye's corneal diameter is filled; throws when one of the
    // eye's diameter, sphere or K flat fields is missing.
    virtual bool eye_filled(const QString& eye) const = 0;
    virtual std::optional<QVariantMap>& od_record() = 0;
    virtual std::optional<QVariantMap>& os_record() = 0;
    // Records the history entry of the order (or hands back the entry of an
    // earlier send of the same values that did not go through); nothing for
    // a context that keeps no history of its own.
    virtual std::optional<qint64> save_results_to_db(const QString& /*status*/) { return std::nullopt; }
    virtual void refresh_result_page() {}
    // Opens the ordering-service settings (only asked of a widget context).
    virtual void open_api_settings() {}
};

// The order payload: order_reference, account_number, then "OD" and "OS" for
// each filled eye whose record has both P and S. An eye object carries those
// of P, M, T, S, Diameter and Zo that the record has, as they are, except
// Zo, which is sent bare ("5mm" and "Zo 5mm" go as "5"; a record without Zo
// sends an empty one).
json_file::Json build_order_data(const QString& account_number, const QString& wearer_name, const QString& date,
                                 const std::optional<QVariantMap>& od, const std::optional<QVariantMap>& os);

// "5mm" / "Zo 6mm" -> "5" / "6"; anything that is not a text becomes "".
QString bare_zo(const QVariant& zo);

// What tells one order from another when Send is pressed again: the wearer
// name and the records of the eyes that carry lens values (P and S). An eye
// without them counts as none, whatever Zo choice the flow wrote into it.
QVariant order_identity(const QString& wearer_name, const QVariantMap& od, const QVariantMap& os);

// The history entry of an order that has not gone through yet. Sending the
// same values again re-sends this entry instead of recording a copy of it.
class UnsentEntry {
public:
    // The kept entry when `values` (an order_identity) equal the ones it was
    // saved with and it is still "saved" (not sent, not deleted meanwhile).
    std::optional<qint64> reusable(const QVariant& values) const;
    // Keeps a freshly saved entry with the values it holds.
    void keep(qint64 entry_id, const QVariant& values);

private:
    std::optional<qint64> entry_id_;
    QVariant values_;
};

// Runs the whole flow on the context; true only when the service accepted the
// order. Every refusal and failure is reported here; nothing is thrown.
//
// entry_id is the history entry the caller has just saved for this order:
// the flow marks it "sent" on success and leaves it "saved" otherwise, so one
// order leaves one entry. Without one the flow asks the context to save it.
bool send_and_export(OrderContext& context, std::optional<qint64> entry_id = std::nullopt);
// The same on the main window.
bool send_and_export(VYRNCalculator& window, std::optional<qint64> entry_id = std::nullopt);

}  // namespace send_order
