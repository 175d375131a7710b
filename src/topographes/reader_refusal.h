#pragma once
// Why a topographer reader or the importer gave nothing, as data: a code and
// the values its text needs (a path, a count, a bound), and the reason it
// wraps when it is one step of a longer story. The text is made where it is
// shown, in the interface language; the French source text is the one an
// exception carries and the console prints.
//
// Readers throw Refused (or a reader's own error class built on it); the
// reading steps catch it and hand the reason on to their caller through an
// optional out-parameter, up to the failure box of the import.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace reader_refusal {

enum class Code {
    // Files and text, any reader
    FileNotFound,        // path
    FileUnreadable,      // path, system error
    FileTooLarge,        // path, size, largest size read
    LineTooLong,         // line number, longest line (bytes)
    TooManyLines,        // most lines
    NotUtf8,
    NotANumber,          // the text
    NotAWholeNumber,     // the text
    FolderNotFound,      // path
    FolderNotCreated,    // path
    PivotNotWritten,     // path, system error
    ImageNotWritten,     // path, system error
    ThumbnailFailed,
    TooFewPoints,
    OutOfMemory,
    Unexpected,  // the exception's message

    // XML documents
    XmlRunTooLong,       // longest text (bytes)
    XmlDtd,              // line, column
    XmlEntity,           // line, column
    XmlTooManyElements,  // most elements
    XmlTooDeep,          // deepest nesting
    XmlSeveralRoots,     // line, column
    XmlMalformed,        // line, column, the parser's message
    XmlEmpty,

    // The importer
    ImportFailed,        // path (the lead of the failure box)
    UnknownFormat,       // path
    ReaderGaveNothing,   // topographer type
    EyeNotFound,         // eye, topographer type, eyes found

    // TMS-4 export folders
    XrefNotFound,        // folder
    XrefNoSingleFile,
    XrefNoEye,
    XrefRowTooShort,     // line number
    XrefUnreadable,      // (wraps the cause)
    Tms4RowTooLong,      // path, most values per line
    Tms4TooManyRows,     // path, most lines
    Tms4TooManyValues,   // path, most values
    Tms4Irregular,       // path, values in the line, values expected
    Tms4MatricesMissing, // eye
    Tms4MatricesEmpty,
    NoValidDataFor,      // eye
    Tms4EyeFailed,       // eye (wraps the cause)

    // TMS binary files
    TmsBadMagic,         // the four bytes found
    TmsNotFound,         // path
    TmsNoFileInFolder,   // folder

    // Medmont text grids
    MedmontTooManyValues,  // most values, path
    MedmontNoDst,          // base name
    MedmontPairMissing,    // path
    MedmontNoDstData,
    MedmontNoHgtData,

    // Medmont MXF files
    MxfXmlInvalid,        // (wraps the cause)
    MxfDimension,         // element, its text, largest value
    MxfGridTooLarge,      // most values
    MxfNotFound,          // path
    MxfNoFileInFolder,    // folder
    MxfNoTangential,
    MxfNoCurvatureGrid,
    MxfGridTooSmall,      // rows, columns
    MxfGridIncomplete,    // rows read, rows declared
    MxfRowIncomplete,     // row, values, columns

    // Pentacam section files
    PentacamFilesMissing,
    PentacamUnloadable,     // file name (wraps the cause)
    PentacamNoSections,
    PentacamTooManyEntries, // most entries
    PentacamSizeNotNumber,  // key, text
    PentacamSizeOutOfRange, // key, value, largest value
    PentacamValueNotNumber, // section, key, value
    PentacamRowTooLong,     // section, key, most values
    PentacamRowsUneven,     // section, key
    PentacamElevationSmaller,  // elevation rows, columns, curvature rows, columns
    PentacamNoData,
    PentacamNoKeratometry,

    // Phoenix / Sirius CSV files
    PhoenixTooFewLines,
    PhoenixNoRadiiSection,
    PhoenixUnknownLayout,
    PhoenixNoRadiiLine,
    PhoenixNoRadius,
    PhoenixTooManyRings,      // most rings
    PhoenixNoSagittal,
    PhoenixNoGaussian,
    PhoenixRowTooLong,        // rings
    PhoenixTooManyMeridians,  // most meridians
    PhoenixTableTooLarge,     // most values

    // Keratron binary files
    KeratronPathNotFound,   // path
    KeratronNoFiles,        // folder
    KeratronFilesMissing,   // missing names, folder, names present
    KeratronHeaderShort,    // path
    KeratronRingCount,      // ring count read, path, most rings
    KeratronRingFileShort,  // kind, size, rings, size needed, path
    KeratronPupShort,       // size, size needed, path
    KeratronKeratometryUnreadable,  // path
    KeratronAxesInvalid,    // path

    // Myah / Menicon XML exports
    MyahXmlInvalid,         // (wraps the cause)
    MyahNoExam,             // eye, side, eyes found
    MyahNoData,
    MyahNoHeight,
    MyahAngleOutOfRange,
    MyahDimension,          // element, value, largest value
    MyahGridTooLarge,       // rows, columns, most cells
    MyahRowTooLong,         // most values
    MyahRowsUneven,         // values of the first line, values of this one
    MyahElevationIncomplete,  // shape read, shape declared
    MyahTangentialSize,       // its shape, the elevation grid's
    MyahNoPowerPoints,
    MyahThumbnailNotCreated,  // system error
    InterpolationFailed,      // the reason given

    // Menicon two-eye exports (the window's drop)
    MeniconEyeWithoutText,
    MeniconTooManyValues,   // grid name
    MeniconUnequalGrids,    // side, angle, radius and curvature counts
    MeniconNoSample,        // side
    NothingToDraw,
    ZeroExtent,

    Count  // not a code: the number of codes
};

struct Reason {
    Code code = Code::Unexpected;
    QStringList values;
    // The reason this one wraps (its text follows this one's).
    std::shared_ptr<const Reason> cause;

    // The text in a language ("fr", "en" or "zh"; any other: French).
    QString text(const QString& language = QStringLiteral("fr")) const;
    // The same in the interface language chosen now.
    QString shown() const;
    // This reason or, when it wraps another, the innermost one: the code a
    // test or a caller asks about.
    const Reason& root() const { return cause ? cause->root() : *this; }
};

inline QString value_text(const QString& v) { return v; }
inline QString value_text(const char* v) { return QString::fromUtf8(v); }
QString value_text(double v);
template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
QString value_text(T v)
{
    return QString::number(v);
}

template <typename... Values>
Reason reason(Code code, const Values&... values)
{
    return Reason{code, QStringList{value_text(values)...}, nullptr};
}

// code(values) : cause.
template <typename... Values>
Reason wrapping(Reason cause, Code code, const Values&... values)
{
    Reason r = reason(code, values...);
    r.cause = std::make_shared<const Reason>(std::move(cause));
    return r;
}

// The exception a refusing reader throws; what() is the French text.
class Refused : public std::runtime_error {
public:
    explicit Refused(Reason reason);
    const Reason& reason() const { return reason_; }

private:
    Reason reason_;
};

template <typename... Values>
[[noreturn]] void refuse(Code code, const Values&... values)
{
    throw Refused(reason(code, values...));
}

// The reason an exception stands for: a Refused's own, running out of
// memory, or any other exception's message.
Reason reason_of(const std::exception& e);

// Hands a reason to the caller that asked for it (why may be null).
inline void tell(std::optional<Reason>* why, Reason r)
{
    if (why) *why = std::move(r);
}

// The French, English and Chinese templates of a code ("%1"... stand for
// its values); empty for Code::Count.
struct Texts {
    const char* fr;
    const char* en;
    const char* zh;
};
Texts texts(Code code);

}  // namespace reader_refusal
