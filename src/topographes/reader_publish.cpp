/*
 * Runs a topographer read with its console lines held back, then replays those lines and turns the
 * eyes read into pictures, pivot files and the importer's result. read_quietly fills a Reading,
 * which goes on to publish, publish_each or publish_pivot, and these print its diagnostics before
 * they draw or write. Exceptions in a read, in publish or in publish_pivot pass through guarded,
 * which says them and gives back an empty value. publish is all or nothing, while publish_each
 * drops an eye without a picture and keeps the others.
 */
#include "topographes/reader_publish.h"

#include "utils/json_file.h"

#include <future>
#include <stdexcept>

namespace reader_publish {

namespace {

using progress_lines::say;
using reader_refusal::Code;
using reader_refusal::Reason;

// Runs step, saying an exception as failure_prefix + its message and keeping
// its reason in why.
template <typename Step>
auto guarded(const QString& failure_prefix, std::optional<Reason>* why, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const std::exception& e) {
        say(failure_prefix + QString::fromStdString(e.what()));
        reader_refusal::tell(why, reader_refusal::reason_of(e));
    }
    // The empty value of step's own return type: false for a read, nullopt for the publishing
    // steps. Callers recognise failure by it.
    return {};
}

}  // namespace

void Reading::refuse(const QString& mark, Reason reason)
{
    // The text has to be made before the reason is moved from.
    say(mark + reason.text());
    refusal = std::move(reason);
}

Reading read_quietly(const std::function<void(Reading&)>& read, const QString& failure_prefix)
{
    // Opened before guarded runs, so the failure line guarded says is kept along with the read's
    // own lines.
    const progress_lines::Capture said(progress_lines::Echo::Keep);
    Reading reading;
    const bool finished = guarded(failure_prefix, &reading.refusal, [&] {
        read(reading);
        return true;
    });
    // An exception can come after some eyes were added; dropping them makes ok() false, so a
    // half-read examination is not published.
    if (!finished) reading.eyes.clear();
    reading.diagnostics = said.diagnostics();
    return reading;
}

namespace {

QByteArray pivot_text(const EyeExam& eye, const QString& path)
{
    if (!eye.pivot) reader_refusal::refuse(Code::PivotNotWritten, path, QStringLiteral("pivot absent"));
    return QByteArray::fromStdString(eye.pivot->to_text());
}

void write_text(const QString& path, const QByteArray& text)
{
    QString error;
    if (!json_file::write_file_atomic(path, text, 0644, &error)) reader_refusal::refuse(Code::PivotNotWritten, path, error);
}

}  // namespace

void write_pivot(const EyeExam& eye, const QString& path)
{
    eye.pivot_notes.print();
    write_text(path, pivot_text(eye, path));
}

void write_pivot(const EyeExam& eye, const QString& path, const QString& also)
{
    eye.pivot_notes.print();
    const QByteArray text = pivot_text(eye, path);
    write_text(path, text);
    eye.pivot_notes.print();
    QString error;
    // path must be written by now, since the further name is made from it. A failure here leaves
    // that first file in place and names also in the reason.
    if (!json_file::write_copy_atomic(also, path, text, 0644, &error))
        reader_refusal::refuse(Code::PivotNotWritten, also, error);
}

std::optional<QString> thumbnail(const EyeExam& eye,
                                 const std::function<std::optional<QString>(const EyeExam&)>& draw)
{
    auto image = draw(eye);
    if (!image) say(QStringLiteral("⚠️ Impossible de générer la miniature"));
    return image;
}

std::optional<reader_result::ReaderUIResult> publish(
    Reading reading, const QString& failure_prefix,
    const std::function<std::optional<QString>(EyeExam&)>& publish_eye, std::optional<Reason>* why)
{
    reading.diagnostics.print();
    if (!reading.ok()) {
        // A read that ended with neither an eye nor a refusal still gives the caller a reason.
        reader_refusal::tell(why, reading.refusal.value_or(reader_refusal::reason(Code::Unexpected, "aucun examen lu")));
        return std::nullopt;
    }
    return guarded(failure_prefix, why, [&]() -> std::optional<reader_result::ReaderUIResult> {
        reader_result::ReaderUIResult result;
        for (EyeExam& eye : reading.eyes) {
            const auto image = publish_eye(eye);
            // One eye without a picture abandons the whole result, including eyes already
            // published in this loop.
            if (!image) {
                reader_refusal::tell(why, reader_refusal::reason(Code::ThumbnailFailed));
                return std::nullopt;
            }
            eye.entry.image_path = *image;
            result[eye.eye] = std::move(eye.entry);
        }
        return result;
    });
}

std::optional<reader_result::ReaderUIResult> publish_each(Reading reading, const EyeSteps& steps,
                                                          std::map<QString, Reason>* left_out)
{
    if (left_out) *left_out = reading.eyes_left_out;
    reading.diagnostics.print();
    // The eyes share nothing: their pictures are drawn at once, each one's
    // lines kept on its own thread and said in the eyes' order.
    struct Drawn {
        std::optional<QString> picture;
        progress_lines::Diagnostics said;
    };
    // Sized once before the threads start, because each holds a reference to its own slot and a
    // reallocation would leave it dangling.
    std::vector<Drawn> drawn(reading.eyes.size());
    // Declared after drawn so that it is destroyed first: a future from std::async waits for its
    // thread in its destructor, so when get() throws below, the remaining threads end before drawn
    // and reading go.
    std::vector<std::future<void>> tasks;
    for (size_t i = 0; i < reading.eyes.size(); ++i)
        tasks.push_back(std::async(std::launch::async, [&steps, &eye = reading.eyes[i], &d = drawn[i]] {
            const progress_lines::Capture said(progress_lines::Echo::Keep);
            d.picture = steps.draw(eye);
            d.said = said.diagnostics();
        }));
    for (auto& t : tasks) t.get();
    for (const Drawn& d : drawn) d.said.print();

    reader_result::ReaderUIResult result;
    for (size_t i = 0; i < reading.eyes.size(); ++i) {
        EyeExam& eye = reading.eyes[i];
        if (!drawn[i].picture) {
            // With OD undrawn and OS drawn, the result holds OS alone and left_out gains OD with
            // ThumbnailFailed.
            if (left_out) (*left_out)[eye.eye] = reader_refusal::reason(Code::ThumbnailFailed);
            continue;
        }
        eye.entry.image_path = *drawn[i].picture;
        // Runs before entry is moved into the result, so write still sees the complete eye, its
        // picture path included.
        steps.write(eye);
        result[eye.eye] = std::move(eye.entry);
    }
    if (result.empty()) return std::nullopt;
    return result;
}

std::optional<standard_pivot::StandardPivot> publish_pivot(const Reading& reading, const QString& output_path,
                                                           const QString& failure_prefix)
{
    reading.diagnostics.print();
    if (!reading.ok()) return std::nullopt;
    return guarded(failure_prefix, nullptr, [&]() -> std::optional<standard_pivot::StandardPivot> {
        // write_pivot throws when the pivot is absent, so a pivot returned below is one that was
        // written.
        write_pivot(reading.eyes.front(), output_path);
        return reading.eyes.front().pivot;
    });
}

}  // namespace reader_publish
