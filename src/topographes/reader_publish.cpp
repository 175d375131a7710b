#include "topographes/reader_publish.h"

#include <stdexcept>

namespace reader_publish {

namespace {

using progress_lines::say;

// Runs step, saying an exception as failure_prefix + its message.
template <typename Step>
auto guarded(const QString& failure_prefix, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const std::exception& e) {
        say(failure_prefix + QString::fromStdString(e.what()));
    } catch (...) {
        say(failure_prefix + QStringLiteral("erreur inconnue"));
    }
    return {};
}

}  // namespace

Reading read_quietly(const std::function<void(Reading&)>& read, const QString& failure_prefix)
{
    const progress_lines::Capture said(progress_lines::Echo::Keep);
    Reading reading;
    const bool finished = guarded(failure_prefix, [&] {
        read(reading);
        return true;
    });
    if (!finished) reading.eyes.clear();
    reading.diagnostics = said.diagnostics();
    return reading;
}

void write_pivot(const EyeExam& eye, const QString& path, const QString& failure)
{
    eye.pivot_notes.print();
    if (!eye.pivot) throw std::runtime_error("pivot absent");
    QString error;
    if (!standard_pivot::write_pivot(path, *eye.pivot, &error))
        throw std::runtime_error(failure.arg(path, error).toStdString());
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
    const std::function<std::optional<QString>(EyeExam&)>& publish_eye)
{
    reading.diagnostics.print();
    if (!reading.ok()) return std::nullopt;
    return guarded(failure_prefix, [&]() -> std::optional<reader_result::ReaderUIResult> {
        reader_result::ReaderUIResult result;
        for (EyeExam& eye : reading.eyes) {
            const auto image = publish_eye(eye);
            if (!image) return std::nullopt;
            eye.entry.image_path = *image;
            result[eye.eye] = std::move(eye.entry);
        }
        return result;
    });
}

std::optional<standard_pivot::StandardPivot> publish_pivot(const Reading& reading, const QString& output_path,
                                                           const QString& failure_prefix, const QString& write_failure)
{
    reading.diagnostics.print();
    if (!reading.ok()) return std::nullopt;
    return guarded(failure_prefix, [&]() -> std::optional<standard_pivot::StandardPivot> {
        write_pivot(reading.eyes.front(), output_path, write_failure);
        return reading.eyes.front().pivot;
    });
}

}  // namespace reader_publish
