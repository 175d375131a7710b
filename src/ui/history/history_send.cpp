#include "ui/history/history.h"

#include "ui/busy_progress.h"
#include "ui/dialog_seam.h"
#include "utils/background_task.h"
#include "utils/helpers.h"

#include <QPointer>
#include <QTextDocument>
#include <QTimer>

namespace history {

namespace {

using helpers::u8;
using translations::text_in;

// Server messages may hold markup: a box that would render them as rich
// text shows them escaped instead.
QString plain_for_box(const QString& message)
{
    return Qt::mightBeRichText(message) ? Qt::convertFromPlainText(message) : message;
}

// The busy bar of the send under way, which also receives its outcome; gone
// with its window, and then nothing is shown (the entry is updated anyway).
QPointer<BusyProgress>& running_send()
{
    static QPointer<BusyProgress> progress;
    return progress;
}

}  // namespace

bool order_send_running() { return !running_send().isNull(); }

bool send_entry_order(qint64 entry_id, QWidget* from, const translations::Table& table)
{
    QWidget* window = from ? from->window() : nullptr;
    if (order_send_running()) {
        dialog_seam::information(window, text_in(table, "Order Submission"),
                                 text_in(table, u8("⏳ An order is already being sent. Please wait for its result "
                                                  "before sending another one.")));
        return false;
    }
    // Read here, where the credential store answers; the worker only posts.
    const OrderSender sender = order_sender();
    auto* progress = new BusyProgress(window, text_in(table, "Order Submission"),
                                      text_in(table, u8("🔄 Sending order to Cadrelle...")));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    running_send() = progress;
    progress->show();

    // The worker reads the entry, writes the order file, posts with the
    // client's retry waits and marks the entry "sent", each on its own
    // database connection: the record ends right even if the page is
    // replaced meanwhile.
    background_task::run<SendOutcome>(
        progress, [entry_id, sender] { return send_order_outcome(entry_id, sender); },
        [progress, table](const SendOutcome& outcome) {
            running_send() = nullptr;
            progress->finish();
            const QString shown = plain_for_box(outcome_text(outcome, table));
            if (outcome.sent())
                dialog_seam::information(nullptr, outcome_title(table), shown);
            else
                dialog_seam::warning(nullptr, outcome_title(table), shown);
            QTimer::singleShot(50, [] { rebuild_history(); });
        });
    return true;
}

}  // namespace history
