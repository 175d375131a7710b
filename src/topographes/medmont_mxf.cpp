/*
 * Turns the bytes of an XML export into plain records in two stages. parse_tree builds a small
 * owned tree under limits on depth, element count and text length; parse_mxf_bytes then picks
 * patient, test, keratometry, grids and eccentricities out of it by element name. Parts that are
 * absent stay empty or take a default, while malformed XML, bad grid dimensions and bad corner
 * coordinates throw, so a caller gets a complete result or an exception. The tree lives for one
 * parse, and the returned records hold no pointers into it.
 */
#include "topographes/medmont_mxf.h"

#include "topographes/reader_io.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <memory>

namespace medmont_mxf {

namespace {

const logger_config::ModuleLogger logger("topograph.medmont_mxf");

using reader_refusal::Code;
using reader_refusal::reason;

// Being noreturn, it lets a caller carry on after a failed check without a dummy return value.
template <typename... Values>
[[noreturn]] void fail(Code code, const Values&... values)
{
    throw reader_io::ValueError(reason(code, values...));
}

// A malformed document: the parser's reason, said as the MXF's.
template <typename... Values>
[[noreturn]] void malformed(Code code, const Values&... values)
{
    throw reader_io::ValueError(reader_refusal::wrapping(reason(code, values...), Code::MxfXmlInvalid));
}

// A minimal element tree; text is the character data before the first child.
struct Node {
    QString name;
    QString text;
    // Holding children by pointer keeps a Node at the same address when this vector grows, which
    // the raw pointers on parse_tree's stack rely on.
    std::vector<std::unique_ptr<Node>> children;

    // The first direct child of exactly that name, letter case included, or null. Later siblings
    // of the same name are not seen.
    const Node* child(const char* n) const
    {
        for (const auto& c : children)
            if (c->name == QLatin1String(n)) return c.get();
        return nullptr;
    }
    // Goes down one child per name and gives null at the first one missing, so a caller tests once
    // for the whole chain.
    const Node* path(std::initializer_list<const char*> names) const
    {
        const Node* node = this;
        for (const char* n : names) {
            node = node->child(n);
            if (!node) return nullptr;
        }
        return node;
    }
};

// Builds the tree with a stack of open elements: a start tag adds a node under the top one and
// pushes it, an end tag pops it. The tree owns the nodes and the stack merely points into it. The
// depth limit also bounds the recursion when the nested nodes are destroyed.
std::unique_ptr<Node> parse_tree(const QByteArray& bytes)
{
    try {
        // Runs before the XML reader sees the bytes, so an overlong run is refused without being
        // parsed. The reason is wrapped to read like the other XML refusals.
        reader_io::check_markup_runs(bytes, kMaxRunBytes);
    } catch (const reader_io::ValueError& e) {
        throw reader_io::ValueError(reader_refusal::wrapping(e.reason(), Code::MxfXmlInvalid));
    }
    QXmlStreamReader xml(bytes);
    std::unique_ptr<Node> root;
    std::vector<Node*> stack;
    long elements = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The stack holds the open ancestors, so 64 nested elements pass and a 65th is
            // refused.
            if (static_cast<int>(stack.size()) >= kMaxDepth) malformed(Code::XmlTooDeep, kMaxDepth);
            if (++elements > kMaxElements) malformed(Code::XmlTooManyElements, kMaxElements);
            auto node = std::make_unique<Node>();
            node->name = xml.name().toString();
            Node* raw = node.get();
            if (stack.empty()) {
                // An empty stack with a root already set means a second top-level element.
                if (root) malformed(Code::XmlSeveralRoots, xml.lineNumber(), xml.columnNumber());
                root = std::move(node);
            } else {
                stack.back()->children.push_back(std::move(node));
            }
            stack.push_back(raw);
        } else if (token == QXmlStreamReader::EndElement) {
            if (!stack.empty()) stack.pop_back();
        } else if (token == QXmlStreamReader::Characters) {
            // Appends, because the reader may deliver one text in several tokens. Once the element
            // has a child, further text such as the indentation between children is dropped.
            if (!stack.empty() && stack.back()->children.empty()) stack.back()->text += xml.text();
        } else if (token == QXmlStreamReader::EntityReference) {
            // Entities the document declares but the reader does not expand
            // (no external entities are ever fetched).
            malformed(Code::XmlEntity, xml.lineNumber(), xml.columnNumber());
        }
    }
    // atEnd() also turns true on an error, so a truncated document leaves the loop normally and
    // has to be caught here, before its partial tree is returned.
    if (xml.hasError()) malformed(Code::XmlMalformed, xml.lineNumber(), xml.columnNumber(), xml.errorString());
    if (!root) malformed(Code::XmlEmpty);
    return root;
}

// The number rule: absent, not a number, or beyond 1e10 in magnitude is nothing.
std::optional<double> number_of(const Node* node)
{
    if (!node) return std::nullopt;
    const auto v = reader_io::parse_number(node->text);
    if (!v || std::fabs(*v) > 1e10) return std::nullopt;
    return v;
}

std::optional<double> number_at(const Node* parent, const char* name)
{
    return parent ? number_of(parent->child(name)) : std::nullopt;
}

// Reads a declared count: 0 when the element is absent, an exception when it is present but not
// plain digits with an optional sign. "50" and "+50" give 50, while "50.0" and an empty element
// are refused.
long whole_number(const Node* grid, const char* name)
{
    const Node* node = grid->child(name);
    if (!node) return 0;
    const QString t = node->text.trimmed();
    const int digits_from = (t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-'))) ? 1 : 0;
    bool whole = t.size() > digits_from;
    for (int i = digits_from; i < t.size() && whole; ++i) whole = t.at(i) >= QLatin1Char('0') && t.at(i) <= QLatin1Char('9');
    if (!whole) fail(Code::NotAWholeNumber, node->text);
    bool ok = false;
    const long v = node->text.trimmed().toLong(&ok);
    // "-3" passes the digit test and is refused here by its range; a number too long for a long
    // clears ok and ends the same way.
    if (!ok || v < 0 || v > kMaxGridDimension) fail(Code::MxfDimension, name, node->text.trimmed(), kMaxGridDimension);
    return v;
}

// The fallback covers an absent element at any step of the path. A coordinate that is present but
// unreadable throws instead, since a guessed corner would misplace the whole grid.
double world_coord(const Node* grid, const char* corner, const char* axis, double fallback)
{
    const Node* node = grid->path({"WorldCoords", corner, axis});
    if (!node) return fallback;
    const auto v = reader_io::parse_number(node->text);
    if (!v) fail(Code::NotANumber, node->text);
    return *v;
}

// Gives nothing when there is no usable data, and the caller then stores no grid under that name.
// Dimensions and corners are read first, so a bad one refuses the file even if the data is blank.
std::optional<MxfGrid> read_grid(const Node* element)
{
    MxfGrid g;
    g.cols = whole_number(element, "Cols");
    g.rows = whole_number(element, "Rows");
    g.missing_value = number_at(element, "MissingDataValue");
    g.x_range = {world_coord(element, "Low", "X", -6.0), world_coord(element, "High", "X", 6.0)};
    g.y_range = {world_coord(element, "Low", "Y", -6.0), world_coord(element, "High", "Y", 6.0)};

    const Node* data = element->child("Data");
    if (!data || data->text.trimmed().isEmpty()) return std::nullopt;
    size_t cells = 0;
    reader_io::for_each_field(data->text, reader_io::is_line_end, [&](QStringView line) {
        std::vector<double> row;
        QString bad;
        // Values are counted as they are read, so a line of millions of them
        // is refused at the bound rather than split whole.
        reader_io::for_each_field(line, reader_io::is_blank, [&](QStringView token) {
            const QString text = token.toString();
            const auto v = reader_io::parse_number(text);
            if (!v) {
                bad = text.left(40);
                return false;
            }
            // Checked before the value is added: 65536 values fit and the next one throws out of
            // both nested callbacks. The count is kept values of earlier lines plus those of the
            // current line.
            if (cells + row.size() >= kMaxGridCells) fail(Code::MxfGridTooLarge, kMaxGridCells);
            row.push_back(*v);
            return true;
        });
        // One unreadable value drops its whole line, since the values after it could no longer be
        // matched to columns. Row positions in data therefore count kept lines.
        if (!bad.isNull()) {
            logger()->warn((QStringLiteral("Ligne invalide dans grille MXF ignorée : ") +
                            reader_io::not_a_number_message(bad))
                               .toStdString());
            return true;
        }
        if (row.empty()) return true;
        cells += row.size();
        g.data.push_back(std::move(row));
        return true;
    });
    if (g.data.empty()) {
        logger()->error("Grille MXF vide après parsing");
        return std::nullopt;
    }
    // A differing row count is just logged, and line lengths are not compared with cols, so code
    // that indexes by the declared size must check both itself.
    if (static_cast<long>(g.data.size()) != g.rows)
        logger()->warn(QStringLiteral("Grille: attendu %1 lignes, trouvé %2").arg(g.rows).arg(g.data.size()).toStdString());
    return g;
}

// For example 1.5708 radians gives 90.0.
double degrees_1(double radians) { return number_format::round_to_decimals(radians * (180.0 / M_PI), 1); }

// Takes the two values by their field identifiers and collects, on the way, the "Normal" values
// strictly between 0.2 and 1.0 as a fallback. A null test or a missing list gives an empty result.
MxfEccentricities read_eccentricities(const Node* test)
{
    MxfEccentricities e;
    const Node* values = test ? test->child("AttributeValues") : nullptr;
    if (!values) return e;
    std::vector<double> normal;
    for (const auto& av : values->children) {
        if (av->name != QLatin1String("AttributeValue")) continue;
        const auto v = number_at(av.get(), "Value");
        if (!v) continue;
        const Node* id = av->child("FieldID");
        const QString field = id ? id->text : QString();
        if (field == QLatin1String(kExcFlatId)) {
            e.exc_flat = number_format::round_to_decimals(*v, 2);
            logger()->info((QStringLiteral("Medmont MXF: Exc flat = ") + number_format::shortest(*v) +
                            QStringLiteral(" (from GUID)"))
                               .toStdString());
        } else if (field == QLatin1String(kExcSteepId)) {
            e.exc_steep = number_format::round_to_decimals(*v, 2);
            logger()->info((QStringLiteral("Medmont MXF: Exc steep = ") + number_format::shortest(*v) +
                            QStringLiteral(" (from GUID)"))
                               .toStdString());
        }
        const Node* cls = av->child("Classification");
        if (cls && cls->text == QLatin1String("Normal") && *v > 0.2 && *v < 1.0) normal.push_back(*v);
    }
    // Fills just the gaps, so a value found by identifier is kept. The smallest candidate stands
    // for flat and the second smallest for steep: 0.61, 0.48 and 0.70 give flat 0.48 and steep
    // 0.61. With fewer than two candidates the gaps stay empty.
    if ((!e.exc_flat || !e.exc_steep) && normal.size() >= 2) {
        std::sort(normal.begin(), normal.end());
        if (!e.exc_flat) e.exc_flat = number_format::round_to_decimals(normal[0], 2);
        if (!e.exc_steep) e.exc_steep = number_format::round_to_decimals(normal[1], 2);
        auto text = [](const std::optional<double>& v) { return v ? number_format::shortest(*v) : QStringLiteral("None"); };
        logger()->info((QStringLiteral("Medmont MXF: Exc from Normal classification: flat=") + text(e.exc_flat) +
                        QStringLiteral(", steep=") + text(e.exc_steep))
                           .toStdString());
    }
    return e;
}

}  // namespace

std::optional<QDateTime> parse_entry_date(const QString& text)
{
    // A local expression: the parser may run on several threads at once.
    const QRegularExpression re(
        QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{4}) (\\d{1,2}):(\\d{1,2}):(\\d{1,2})$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // The first captured number is the month and the second the day: 3/14 is 14 March, while 14/3
    // asks for month 14 and is rejected by isValid().
    const QDate date(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time);
}

// Each section is looked up on its own, so a missing one does not stop the others. Keratometry and
// grids sit inside the test's Data element and are absent with it.
MxfParseResult parse_mxf_bytes(const QByteArray& bytes)
{
    const auto root = parse_tree(bytes);
    MxfParseResult r;

    if (const Node* p = root->child("Patient")) {
        MxfPatient patient;
        auto text = [p](const char* n) {
            const Node* c = p->child(n);
            return c ? c->text : QString();
        };
        patient.last_name = text("LastName");
        patient.first_name = text("FirstName");
        patient.birth_date = text("BirthDate");
        patient.sex = text("Sex");
        r.patient = patient;
    }

    const Node* test = root->child("E300PatientTest");
    if (test) {
        MxfTestInfo info;
        const Node* eye = test->child("EyeType");
        info.eye = (eye && eye->text == QLatin1String("Right")) ? QStringLiteral("OD") : QStringLiteral("OS");
        const Node* entry = test->child("EntryDate");
        if (entry && !entry->text.isEmpty()) {
            // Set before the text is parsed, so has_date with an empty date tells an unreadable
            // entry from an absent one.
            info.has_date = true;
            info.date = parse_entry_date(entry->text);
        }
        r.test_info = info;

        if (const Node* data = test->child("Data")) {
            MxfKeratometry k;
            k.k_flat = number_at(data, "FlatK");
            k.k_steep = number_at(data, "SteepK");
            // The two main axes are converted from radians here; the angles of the 3 mm zone below
            // are kept as stored.
            if (const auto a = number_at(data, "FlatAngle")) k.axe_flat = degrees_1(*a);
            if (const auto a = number_at(data, "SteepAngle")) k.axe_steep = degrees_1(*a);
            if (const Node* zone = data->child("ZoneKeratometrics3mm")) {
                MxfZone3mm z;
                z.steep1_power = number_at(zone, "Steep1Power");
                z.steep1_angle = number_at(zone, "Steep1Angle");
                z.flat1_power = number_at(zone, "Flat1Power");
                z.flat1_angle = number_at(zone, "Flat1Angle");
                k.zone_3mm = z;
            }
            r.keratometry = k;
            // These names are both the elements looked for and the keys of the map, which the
            // importers search by the same spelling.
            for (const char* name : {"CornealHeight", "TangentialCurvature", "AxialCurvature"})
                if (const Node* g = data->child(name))
                    if (auto grid = read_grid(g)) r.grids[QLatin1String(name)] = std::move(*grid);
        }
    }
    r.eccentricities = read_eccentricities(test);
    return r;
}

MxfParseResult parse_mxf_file(const QString& filepath)
{
    // The size bound goes to the file read itself, ahead of the limits that parse_tree applies to
    // the content.
    return parse_mxf_bytes(reader_io::read_file_bytes(filepath, kMaxFileBytes));
}

}  // namespace medmont_mxf
