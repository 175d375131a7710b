#pragma once
// The progress lines of the topographer readers and the importer: printed on
// standard output as they always were and, while a Capture is alive on the
// same thread, also kept, so that a failed import can tell the practitioner
// the reader's own reason instead of a bare "unable to import".

#include <QString>
#include <QStringList>

namespace progress_lines {

void say(const QString& text);

// Keeps the lines said on this thread while it lives (captures nest: the
// inner one keeps them for its own scope only).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // The kept lines that report a problem ("❌" or "⚠️" first), in order,
    // without repeats and trimmed.
    QStringList problems() const;

private:
    QStringList lines_;
    Capture* outer_ = nullptr;
    friend void say(const QString& text);
};

}  // namespace progress_lines
