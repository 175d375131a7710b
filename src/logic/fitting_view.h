#pragma once
// What the flows of a fitting see of the main window: its session and the
// few things they read from or show on the screen. The window implements
// these interfaces; the classic result page takes the narrower one, the
// calculate flow, the result actions and the order flow the wider one, and
// tests stand in for the window with small fakes. Eyes are "OD" / "OS".

#include "logic/fitting_session.h"

#include <QString>

#include <optional>

class QPixmap;
class QWidget;

namespace send_order {
class UnsentEntry;
}

// What the classic result page reads and runs. The page's buttons call it,
// so it must outlive the page (the window does).
class ResultPageHost {
public:
    virtual ~ResultPageHost() = default;

    // Parent of the page's message boxes and area of its tooltip.
    virtual QWidget* host_window() = 0;
    // The fitting the page shows: the eyes' last lenses and the wearer name.
    virtual fitting::FittingSession& session() = 0;
    // Current text of the eye's Zo choice, nothing when the window has none.
    virtual std::optional<QString> zo_choice_text(const QString& eye) = 0;
    // A new history entry's id, nothing when nothing was saved.
    virtual std::optional<qint64> save_results_to_db(const QString& status) = 0;
    // Runs the order flow, which reports its own outcome; true when the order was accepted.
    virtual bool send_and_export() = 0;
    virtual void print_results_to_pdf() = 0;
    virtual void clear_all_fields() = 0;
    virtual void refresh_result_page() = 0;
};

// The fluorescein pictures shown under an eye's topography preview.
enum class FluoPicture {
    Calculated,  // the simulated pattern of the computed lens
    FromPivot,   // the pattern drawn on the imported topography
};

// What the calculate flow, the result actions (save, send, copy, report)
// and the order flow read and run.
class FittingView : public ResultPageHost {
public:
    // The eye's input fields as they stand; a field the window lacks reads as absent.
    virtual calculation_engine::EyeInputs eye_inputs(const QString& eye) const = 0;
    // Before saving, sending, copying or printing: true when the lenses match
    // their fields; otherwise says so in a warning box.
    virtual bool results_match_fields() = 0;
    // Puts a name into the wearer field (and so into the session).
    virtual void set_wearer_name(const QString& name) = 0;
    // The language the window's texts are in ("en", "zh" or "fr").
    virtual QString current_language() const = 0;

    // The eye's imported topography, stored with a history entry.
    virtual fitting::EyeTopography topography(const QString& eye) const = 0;
    // Writes the order pivot of a stored entry; its path, or nothing.
    virtual std::optional<QString> write_order_pivot(qint64 entry_id, const QString& name) = 0;
    // The entry of the last send that did not go through.
    virtual send_order::UnsentEntry& unsent_order() = 0;
    // The ordering-service settings, where the API key is entered.
    virtual void open_api_settings() = 0;

    // ---- what the calculate flow shows

    // A field of the classic result page by its name ("od_p_field" ...
    // "os_astigmatisme_label"), null when the page no longer has it.
    virtual QWidget* page_field(const QString& name) = 0;
    // The heading of an eye's card on the classic result page.
    virtual void set_lens_heading(const QString& eye, const QString& text) = 0;
    virtual void set_results_title(const QString& text) = 0;
    // Shows the picture under the eye's preview in place of the earlier one
    // of its kind; a reason when it cannot, else an empty text. A temporary
    // file the picture came from goes with the label that shows it.
    virtual QString show_fluorescein(const QString& eye, const QPixmap& picture, FluoPicture kind,
                                     const QString& file = QString()) = 0;
};
