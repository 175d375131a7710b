/*
 * Builds an in-memory element tree from raw XML bytes in a single pass, then answers lookups among
 * the direct children of an element. The bytes are first checked for overlong runs; after that
 * each start tag pushes an element on a stack, each end tag pops one, and text goes to the
 * innermost open element. Refusals found on the way are thrown as ParseError, so no partial tree
 * is returned.
 */
#include "topographes/xml_tree.h"

#include "topographes/reader_io.h"

#include <QXmlStreamReader>

namespace xml_tree {

// The pointer leads into this element's children, so it holds only while the tree lives and that
// vector is unchanged.
const Element* Element::find(const QString& child_tag) const
{
    for (const Element& child : children)
        if (child.tag == child_tag) return &child;
    return nullptr;
}

std::vector<const Element*> Element::find_all(const QString& child_tag) const
{
    std::vector<const Element*> found;
    for (const Element& child : children)
        if (child.tag == child_tag) found.push_back(&child);
    return found;
}

std::optional<QString> Element::find_text(const QString& child_tag) const
{
    const Element* child = find(child_tag);
    if (!child) return std::nullopt;
    return child->text;
}

namespace {

using reader_refusal::Code;
using reader_refusal::reason;

// Line and column of the reader, the first values of a positioned reason.
template <typename... More>
ParseError at(const QXmlStreamReader& reader, Code code, const More&... more)
{
    return ParseError(reason(code, reader.lineNumber(), reader.columnNumber(), more...));
}

}  // namespace

Element parse(const QByteArray& document, const Limits& limits)
{
    // Done on the raw bytes before the reader starts; the ValueError is rethrown as ParseError so
    // callers catch one type.
    try {
        reader_io::check_markup_runs(document, limits.max_run_bytes);
    } catch (const reader_io::ValueError& e) {
        throw ParseError(e.reason());
    }
    QXmlStreamReader reader(document);
    Element root;
    bool have_root = false;
    // Open elements from the root down. Only the innermost one gains
    // children, so the pointers to its ancestors stay valid.
    std::vector<Element*> open;
    int elements = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::DTD:
            throw at(reader, Code::XmlDtd);
        case QXmlStreamReader::EntityReference:
            throw at(reader, Code::XmlEntity);
        case QXmlStreamReader::StartElement: {
            if (++elements > limits.max_elements) throw ParseError(reason(Code::XmlTooManyElements, limits.max_elements));
            // The stack holds the ancestors of the new element: with max_depth 64 the root passes
            // at size 0 and a 65th level is refused at size 64.
            if (static_cast<int>(open.size()) >= limits.max_depth)
                throw ParseError(reason(Code::XmlTooDeep, limits.max_depth));
            Element* element;
            if (open.empty()) {
                if (have_root) throw at(reader, Code::XmlSeveralRoots);
                have_root = true;
                element = &root;
            } else {
                open.back()->children.emplace_back();
                element = &open.back()->children.back();
            }
            const QString ns = reader.namespaceUri().toString();
            const QString local = reader.name().toString();
            // Data in the namespace urn:x becomes {urn:x}Data, which find("Data") does not match.
            element->tag = ns.isEmpty() ? local : QLatin1Char('{') + ns + QLatin1Char('}') + local;
            open.push_back(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty()) open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Text after a child element is that child's tail, not ours.
            if (!open.empty() && open.back()->children.empty()) open.back()->text += reader.text();
            break;
        default:
            break;
        }
    }
    // atEnd() also turns true after an error, so without this test a truncated document would
    // return the part read so far.
    if (reader.hasError()) throw at(reader, Code::XmlMalformed, reader.errorString());
    if (!have_root) throw ParseError(reason(Code::XmlEmpty));
    return root;
}

}  // namespace xml_tree
