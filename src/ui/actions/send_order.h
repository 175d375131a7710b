#pragma once
// The order flow: turns a fitting's lenses into an order,
// keeps a copy of it as a JSON file in the data folder's "order" folder and
// posts it to the ordering service, then tells the practitioner the outcome.

#include "logic/fitting_session.h"
#include "utils/json_file.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class QWidget;
class FittingView;

namespace send_order {

// What the flow reads and runs on what it sends from: the main window
// (through its FittingView), or the add-lens dialog, which carries only a
// wearer name and the new pair as its session. Eyes are "OD" and "OS".
class OrderContext {
public:
    virtual ~OrderContext() = default;
    // Parent of the boxes and the progress dialog, area of the tooltips. A
    // context without a widget gets parentless boxes, no tooltips and no
    // offer to open the settings.
    virtual QWidget* widget() { return nullptr; }
    // The wearer name (trimmed by the flow) and the two lenses to order.
    virtual fitting::FittingSession& session() = 0;
    // Makes a missing lens an empty one and writes the Zo choices into them.
    virtual void update_result_values() {}
    // Whether the eye is filled in enough to be ordered (the window: its
    // corneal diameter is filled); throws when the eye cannot be read.
    virtual bool eye_filled(const QString& eye) const = 0;
    // Records the history entry of the order (or hands back the entry of an
    // earlier send of the same values that did not go through); nothing for
    // a context that keeps no history of its own.
    virtual std::optional<qint64> save_results_to_db(const QString& /*status*/) { return std::nullopt; }
    virtual void refresh_result_page() {}
    // Opens the ordering-service settings (only asked of a widget context).
    virtual void open_api_settings() {}
};

// The order payload: order_reference, account_number, then "OD" and "OS" for
// each given eye (null: not ordered) whose lens has both P and S. An eye
// object carries P, M, S and Diameter as they are, T for a toric lens (a
// chosen toric type, else a T that is set) and Zo sent bare ("5mm" and
// "Zo 5mm" go as "5"; a lens without Zo sends an empty one).
json_file::Json build_order_data(const QString& account_number, const QString& wearer_name, const QString& date,
                                 const fitting::EyeFitting* od, const fitting::EyeFitting* os);

// "5mm" / "Zo 6mm" -> "5" / "6"; anything that is not a text becomes "".
QString bare_zo(const QVariant& zo);

// What tells one order from another when Send is pressed again: the wearer
// name and the eyes that carry lens values (P and S) as their history entry
// would store them. An eye without them counts as none, whatever Zo choice
// the flow wrote into it.
struct OrderIdentity {
    QString wearer_name;
    record_store::EntryEye od;
    record_store::EntryEye os;

    bool operator==(const OrderIdentity& other) const
    {
        return wearer_name == other.wearer_name && od == other.od && os == other.os;
    }
};
OrderIdentity order_identity(const fitting::FittingSession& session, const fitting::EyeTopography& od = {},
                             const fitting::EyeTopography& os = {});

// The history entry of an order that has not gone through yet. Sending the
// same values again re-sends this entry instead of recording a copy of it.
class UnsentEntry {
public:
    // The kept entry when `values` equal the ones it was saved with and it
    // is still "saved" (not sent, not deleted meanwhile).
    std::optional<qint64> reusable(const OrderIdentity& values) const;
    // Keeps a freshly saved entry with the values it holds.
    void keep(qint64 entry_id, const OrderIdentity& values);

private:
    std::optional<qint64> entry_id_;
    OrderIdentity values_;
};

// Runs the whole flow on the context; true only when the service accepted the
// order. Every refusal and failure is reported here; nothing is thrown.
//
// entry_id is the history entry the caller has just saved for this order:
// the flow marks it "sent" on success and leaves it "saved" otherwise, so one
// order leaves one entry. Without one the flow asks the context to save it.
bool send_and_export(OrderContext& context, std::optional<qint64> entry_id = std::nullopt);
// The same on the main window.
bool send_and_export(FittingView& view, std::optional<qint64> entry_id = std::nullopt);

}  // namespace send_order
