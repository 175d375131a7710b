/*
 * Turns a Reason into readable text and an exception back into a Reason. text picks the code's
 * template for the language, fills in the values and appends the text of the wrapped cause, down
 * to the innermost one. Refused carries both forms, and reason_of recovers the structured one
 * where the exception is caught.
 */
#include "topographes/reader_refusal.h"

#include "core/translation_manager.h"
#include "utils/translations.h"

#include <new>

namespace reader_refusal {

namespace {

const char* pick(const Texts& t, const QString& language)
{
    if (language == QLatin1String("en")) return t.en;
    if (language == QLatin1String("zh")) return t.zh;
    return t.fr;
}

// "%1".."%9" replaced in one pass, so a value holding "%2" stays as it is.
QString fill(const QString& pattern, const QStringList& values)
{
    QString out;
    out.reserve(pattern.size() + 64);
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            // digitValue is -1 for a non-digit, so a lone "%", "%0" or a number beyond the values
            // is copied as it stands. Only one digit is read: "%12" is value 1 followed by "2".
            const int n = pattern.at(i + 1).digitValue();
            if (n >= 1 && n <= values.size()) {
                out += values.at(n - 1);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

QString value_text(double v) { return QString::number(v, 'g', 10); }

QString Reason::text(const QString& language) const
{
    QString out = fill(QString::fromUtf8(pick(texts(code), language)), values);
    if (cause) out += translations::label_separator(language) + cause->text(language);
    return out;
}

QString Reason::shown() const { return text(core::translation_manager().get_language()); }

// The base class is initialised before reason_, so the text is made while reason is still whole.
Refused::Refused(Reason reason) : std::runtime_error(reason.text().toStdString()), reason_(std::move(reason)) {}

Reason reason_of(const std::exception& e)
{
    if (const auto* refused = dynamic_cast<const Refused*>(&e)) return refused->reason();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return reason(Code::OutOfMemory);
    return reason(Code::Unexpected, QString::fromUtf8(e.what()));
}

}  // namespace reader_refusal
