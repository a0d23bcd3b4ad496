// The text form of a document or node, as the DOM's `xml` property and `save` write it:
// - the declaration (the processing instruction "xml") with its pseudo-attributes in double
//   quotes; the `xml` property leaves out the encoding (the text is UTF-16 whatever it says),
//   a saved file keeps it;
// - every top-level node of a document followed by CR LF;
// - "&", "<" and ">" escaped in text; those and '"' (plus tab, CR and LF, so that they survive a
//   reload) escaped in attribute values;
// - namespace declarations added where a node's namespace is not declared in scope (nodes made
//   with createNode carry none of their own).
#pragma once

#include <libxml/tree.h>

#include <string>
#include <utility>
#include <vector>

namespace xml {

enum class XmlOutput { Property, File };

// UTF-8 text of the node and its subtree.
std::string SerializeNode(xmlNodePtr node, XmlOutput mode);
// The text of a namespace declaration shown as an attribute: xmlns:p="uri".
std::string SerializeDeclaration(xmlNsPtr decl);

// Splits the data of an "xml" processing instruction ("version='1.0' encoding=\"UTF-8\"") into
// its pseudo-attributes; false when the text has another form.
bool ParsePseudoAttributes(const std::string& data, std::vector<std::pair<std::string, std::string>>* out);
// The encoding named by the document's declaration ("" when none).
std::string DeclaredEncoding(xmlDocPtr doc);

}  // namespace xml
