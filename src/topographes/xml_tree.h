#pragma once
// A small read-only element tree of an XML document, for the readers of XML
// exports. The document is read with QXmlStreamReader, which resolves no
// external entity; a document that carries a DTD is refused outright, and
// nesting depth and element count are bounded so a hostile file cannot
// exhaust the stack or the memory.

#include "topographes/reader_refusal.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

namespace xml_tree {

// The document is not well-formed XML, or is refused (DTD, limits).
class ParseError : public reader_refusal::Refused {
public:
    using Refused::Refused;
};

struct Element {
    // Local name, prefixed by "{namespace}" when the element has one.
    QString tag;
    // The character data between the start tag and the first child element.
    QString text;
    std::vector<Element> children;

    // First direct child with that tag, or nothing.
    const Element* find(const QString& child_tag) const;
    // Every direct child with that tag, in document order.
    std::vector<const Element*> find_all(const QString& child_tag) const;
    // Text of the first direct child with that tag ("" when it has none);
    // nothing when there is no such child.
    std::optional<QString> find_text(const QString& child_tag) const;
};

struct Limits {
    int max_depth = 64;
    int max_elements = 200000;
    // Longest text or tag; a grid of the readers' largest size fits.
    qint64 max_run_bytes = 4 * 1024 * 1024;
};

// The root element. The encoding comes from the byte-order mark or the XML
// declaration. Throws ParseError with the reason and, where the parser has
// one, the position.
Element parse(const QByteArray& document, const Limits& limits = {});

}  // namespace xml_tree
