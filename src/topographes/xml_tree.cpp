#include "topographes/xml_tree.h"

#include "topographes/reader_io.h"

#include <QXmlStreamReader>

namespace xml_tree {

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

QString position(const QXmlStreamReader& reader)
{
    return QStringLiteral(": line %1, column %2").arg(reader.lineNumber()).arg(reader.columnNumber());
}

}  // namespace

Element parse(const QByteArray& document, const Limits& limits)
{
    try {
        reader_io::check_markup_runs(document, limits.max_run_bytes);
    } catch (const reader_io::ValueError& e) {
        throw ParseError(e.what());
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
            throw ParseError(("DTD not allowed" + position(reader)).toStdString());
        case QXmlStreamReader::EntityReference:
            throw ParseError(("undefined entity" + position(reader)).toStdString());
        case QXmlStreamReader::StartElement: {
            if (++elements > limits.max_elements)
                throw ParseError(("too many elements" + position(reader)).toStdString());
            if (static_cast<int>(open.size()) >= limits.max_depth)
                throw ParseError(("elements nested too deeply" + position(reader)).toStdString());
            Element* element;
            if (open.empty()) {
                if (have_root) throw ParseError(("junk after document element" + position(reader)).toStdString());
                have_root = true;
                element = &root;
            } else {
                open.back()->children.emplace_back();
                element = &open.back()->children.back();
            }
            const QString ns = reader.namespaceUri().toString();
            const QString local = reader.name().toString();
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
    if (reader.hasError())
        throw ParseError((reader.errorString() + position(reader)).toStdString());
    if (!have_root) throw ParseError("no element found");
    return root;
}

}  // namespace xml_tree
