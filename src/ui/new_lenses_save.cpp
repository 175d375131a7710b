// Save and Send Order of the add-lens dialog: the new pair as a history
// entry with its images, or as an order sent from a session of its own.
#include "ui/new_lenses.h"

#include "ui/dialog_seam.h"
#include "utils/database.h"
#include "utils/helpers.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"
#include "utils/record_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <stdexcept>
#include <system_error>

using new_lenses::translate_text;

namespace {

const logger_config::ModuleLogger logger("ui.new_lenses");

using helpers::u8;

// The extension of a file name with its dot, as the name writes it; empty
// without one (a leading dot starts a name, not an extension).
QString extension_of(const QString& path)
{
    // Taking the file name first keeps a dot in a folder name from being read as the start of an
    // extension.
    const QString name = QFileInfo(path).fileName();
    int start = 0;
    while (start < name.size() && name[start] == '.') ++start;
    // The last dot counts only when it lies beyond the leading ones. "scan.tar.gz" has start 0 and
    // dot 8 and gives ".gz"; ".profile" has start 1 and dot 0 and gives an empty text.
    const int dot = name.lastIndexOf('.');
    return dot > start ? name.mid(dot) : QString();
}

// Copies source to target (replacing it) with the source's modification time.
// The copy is made beside the target and renamed into place, so the target is
// never left half-written.
void copy_with_time(const QString& source, const QString& target)
{
    namespace fs = std::filesystem;
    const fs::path from = QFile::encodeName(source).toStdString();
    const fs::path to = QFile::encodeName(target).toStdString();
    // The part file lies in the target's own folder, so the final rename stays within one file
    // system and needs no second copy.
    const fs::path part = QFile::encodeName(target + ".part").toStdString();
    // One error code runs through the copying steps: once it is set the later steps are skipped,
    // so the message thrown at the end belongs to the first step that failed.
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) throw std::runtime_error(("Fichier introuvable: " + source).toStdString());
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    fs::file_time_type modified;
    if (!ec) modified = fs::last_write_time(from, ec);
    // The time is set before the rename, so the target appears with its final time already in
    // place.
    if (!ec) fs::last_write_time(part, modified, ec);
    if (!ec) fs::rename(part, to, ec);
    if (ec) {
        // The cleanup has an error code of its own: a failed removal neither throws nor replaces
        // the message held in ec.
        std::error_code ignored;
        fs::remove(part, ignored);
        throw std::runtime_error(("Copie impossible de " + source + ": " + QString::fromStdString(ec.message()))
                                     .toStdString());
    }
}

// Figure keys end up in file names: letters, digits, "_" and "-" only.
bool safe_figure_key(const QString& key)
{
    // The + asks for at least one character, so an empty key is refused as well.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return allowed.match(key).hasMatch();
}

}  // namespace

// ---------------------------------------------------------------- Save

void AddLensDialog::write_saved_entry()
{
    // The entry is filled first and then saved with a callback that copies the images, because
    // their file names contain the entry id, which is known only during save_entry. A failed save
    // is thrown on to save_lens; a failed image copy is logged and leaves the entry in place.
    record_store::RecordStore store;
    record_store::HistoryEntry entry;
    entry.nom = porteur_name;
    // Without a matching wearer the entry keeps its default wearer_id and is identified by its
    // name alone.
    if (const auto wearer = store.find_wearer(porteur_name)) entry.wearer_id = wearer->id;
    entry.status = QStringLiteral("saved");
    entry.date = database::now_text();
    for (const char* eye : {"OD", "OS"}) {
        const LensPair pair = new_pair(eye);
        // A reference into entry, so the assignments below fill the entry itself and not a copy.
        record_store::LensValues& lens = entry.eye(eye).lens;
        lens.type = new_type(eye);
        const std::pair<record_store::Cell*, const char*> values[] = {{&lens.s, "S"}, {&lens.p, "P"},
                                                                      {&lens.m, "M"}, {&lens.t, "T"},
                                                                      {&lens.diameter, "Diameter"},
                                                                      {&lens.zo, "Zo"}};
        // The values are stored as the text the pair holds; the number check applies to orders,
        // not to a plain save.
        for (const auto& [target, key] : values) *target = pair.value(key).toString();
    }

    const QString images_dir = QFileInfo(database::DB_PATH()).dir().filePath("images");
    // Copies made for this entry: removed again when the entry is not committed.
    QStringList copies;
    const auto attach_slot_images = [&](qint64 entry_id, const record_store::AddImage& add_image) {
        const QString entry_text = QString::number(entry_id);
        // Copies the file first and registers it second, so no path is registered without a file
        // behind it. When registering fails, the new file is deleted and the error passed on;
        // copies therefore lists images that were both copied and registered.
        auto store_copy = [&](const QString& source, const QString& name, const QString& type) {
            // Made on first use; without it each copy fails on its own and the entry stays.
            if (!QDir().mkpath(images_dir))
                throw std::runtime_error(("Impossible de créer le dossier " + images_dir).toStdString());
            const QString target = QDir(images_dir).filePath(name);
            copy_with_time(source, target);
            try {
                add_image(QFileInfo(target).absoluteFilePath(), type);
            } catch (...) {
                QFile::remove(target);
                throw;
            }
            copies << target;
        };

        struct SlotVisit {
            ImageSlotLabel* slot;
            QString eye;
            QString position;
        };
        // The position is used for ordinary images. With entry 57 and a .png source, the first
        // slot gives "57_OD_topo.png" of type "OD topo"; if its image type is differential_topo it
        // gives "57_OD_differential.png" of type "OD differential" instead.
        const SlotVisit visits[] = {{od_image_label1, "OD", "topo"},
                                    {od_image_label2, "OD", "fluo"},
                                    {os_image_label1, "OS", "topo"},
                                    {os_image_label2, "OS", "fluo"}};
        for (const SlotVisit& visit : visits) {
            ImageSlotLabel* slot = visit.slot;
            if (!slot || !slot->image_path || slot->image_path->isEmpty() || !slot->image_type ||
                slot->image_type->isEmpty())
                continue;
            const QString& source = *slot->image_path;
            const bool differential = *slot->image_type == "differential_topo";
            try {
                if (differential)
                    store_copy(source, entry_text + "_" + visit.eye + "_differential" + extension_of(source),
                               visit.eye + " differential");
                else
                    store_copy(source, entry_text + "_" + visit.eye + "_" + visit.position + extension_of(source),
                               visit.eye + " " + visit.position);
            } catch (const std::exception& e) {
                logger()->error(("Copie d'image impossible (" + visit.eye + " " + visit.position +
                                 "): " + QString::fromUtf8(e.what()))
                                    .toStdString());
                // The extra figures below accompany this image, so they are skipped with it; the
                // next slot is still tried.
                continue;
            }
            if (!differential || !slot->all_images) continue;
            for (const auto& [key, path] : *slot->all_images) {
                if (key == "differential_map" || path.isEmpty() || !QFileInfo::exists(path)) continue;
                // The key goes into the target's file name as it stands, so a separator in it
                // would change the folder the copy lands in. A key "axial" on entry 57 gives
                // "57_OD_differential_axial.png".
                if (!safe_figure_key(key)) {
                    logger()->warn(("Clé de figure refusée: " + key).toStdString());
                    continue;
                }
                // Each figure has its own try, so one that cannot be copied does not stop the
                // others.
                try {
                    store_copy(path, entry_text + "_" + visit.eye + "_differential_" + key + extension_of(path),
                               visit.eye + " differential_" + key);
                } catch (const std::exception& e) {
                    logger()->error(("Copie de figure impossible (" + key + "): " + QString::fromUtf8(e.what()))
                                        .toStdString());
                }
            }
        }
    };

    qint64 entry_id = 0;
    try {
        entry_id = store.save_entry(entry, attach_slot_images);
    } catch (...) {
        // The images may already have been copied when the save fails; without an entry nothing
        // refers to them, so their files are deleted before the error goes on.
        for (const QString& copy : copies) QFile::remove(copy);
        throw;
    }
    logger()->info(("Lentille enregistrée pour " + porteur_name + " (entrée " + QString::number(entry_id) + ")")
                       .toStdString());
}

// Saves without sending. Refusing the starting values or a failed save leaves the dialog open with
// its values, so the user can correct them and try again; accept is reached only after
// write_saved_entry has returned.
void AddLensDialog::save_lens()
{
    if (!confirm_starting_values()) return;
    try {
        write_saved_entry();
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        logger()->error(("Erreur enregistrement lentille: " + error).toStdString());
        dialog_seam::critical(this, translate_text("Save Error"), translate_text("Error saving lens") + ": " + error);
        return;
    }
    accept();
}

// ---------------------------------------------------------------- Send

namespace {

// The add-lens dialog's order: the wearer and the new pair, no window behind
// it. An eye is ordered when its new pair has a Diameter.
class PairOrder : public send_order::OrderContext {
public:
    // The order keeps its own session, so whatever the sending code changes through session() does
    // not reach the caller's.
    explicit PairOrder(fitting::FittingSession session) : session_(std::move(session)) {}
    fitting::FittingSession& session() override { return session_; }
    bool eye_filled(const QString& eye) const override
    {
        const std::optional<calculation_engine::LensResult>& lens = session_.eye(eye).result;
        // A missing result and a Diameter of blanks both count as an eye that is not ordered.
        return lens && !lens->Diameter.trimmed().isEmpty();
    }

private:
    fitting::FittingSession session_;
};

// S and P of an ordered lens must read as numbers.
void check_numbers(const fitting::FittingSession& session)
{
    for (const fitting::EyeFitting* eye : {&session.od, &session.os}) {
        if (!eye->result) continue;
        for (const QString* value : {&eye->result->S, &eye->result->P}) {
            // Blank text passes; only text that is there and cannot be parsed is refused. The
            // exception ends in send_lens_order's error box, before anything has been sent.
            const QString text = value->trimmed();
            if (!text.isEmpty() && !number_format::parse_decimal(text))
                throw std::invalid_argument(("could not convert string to float: '" + text + "'").toStdString());
        }
    }
}

}  // namespace

// Builds the session that the history entry, the order identity and the sending all work from. An
// eye that is skipped keeps its untouched EyeFitting, which check_numbers passes over when it has
// no result.
fitting::FittingSession AddLensDialog::order_session() const
{
    fitting::FittingSession session;
    session.patient_name = porteur_name;
    for (const QString& eye : {QStringLiteral("OD"), QStringLiteral("OS")}) {
        const LensPair pair = new_pair(eye);
        // Only an eye with both S and P has a lens to store and order.
        if (pair.value("S").toString().isEmpty() || pair.value("P").toString().isEmpty()) continue;
        // An eye whose selector shows nothing stores the plain lens.
        const QString type = new_type(eye).isEmpty() ? lens_types().front() : new_type(eye);
        calculation_engine::LensResult lens = calculation_engine::LensResult::from_map(pair);
        // A torus value left over from another lens type must not be ordered with a lens that has
        // none.
        if (!is_toric(type)) lens.T.clear();
        fitting::EyeFitting& fitted = session.eye(eye);
        fitted.result = lens;
        fitted.lens_type = type;
    }
    return session;
}

// Stores the pair in the history before trying to send it, so a failed sending loses no
// parameters. The entry starts as "saved" and becomes "sent" once send_and_export reports success.
// On failure the dialog stays open, and another press reuses the entry as long as the pair is the
// same.
void AddLensDialog::send_lens_order()
{
    if (!confirm_starting_values()) return;
    try {
        const fitting::FittingSession session = order_session();

        // The same pair sent again after a failure goes out on its first entry.
        const send_order::OrderIdentity values = send_order::order_identity(session);
        std::optional<qint64> unsent = unsent_order_.reusable(values);
        if (!unsent) {
            unsent = database::save_history_entry(porteur_name, QString(), fitting::entry_eye(session.od),
                                                  fitting::entry_eye(session.os), QStringLiteral("saved"),
                                                  "Lens order " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm"));
            // Remembered before the number check and the sending, since either may fail and the
            // next attempt must then find this entry.
            unsent_order_.keep(*unsent, values);
        }
        const qint64 entry_id = *unsent;

        // Runs after the entry is stored, so a pair refused here is still in the history.
        check_numbers(session);
        PairOrder order(session);
        if (send_order::send_and_export(order)) {
            record_store::RecordStore().set_status(entry_id, QStringLiteral("sent"));
            dialog_seam::information(this, translate_text("Lens Order Sent"),
                                     u8("✅ ") + translate_text("Lens order successfully sent and saved to history."));
            accept();
        } else {
            dialog_seam::warning(
                this, translate_text("Send Failed"),
                u8("⚠️ ") + translate_text("Order sending failed, but parameters have been saved to history."));
        }
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        logger()->error(("Erreur envoi commande lentille: " + error).toStdString());
        dialog_seam::critical(this, translate_text("Send Error"),
                              translate_text("Error sending lens order") + ": " + error);
    }
}
