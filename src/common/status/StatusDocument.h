// The frame that every printer status document shares: an MSXML 6 document holding the
// declaration "xml" "version='1.0'", one comment naming the document and a root element whose
// children each follow a text node "\n\t", with a final "\n" before the root closes. Readers find
// each value under the path record name, "/", element name.
#pragma once

#include <functional>
#include <string>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "xml/msxml6.h"

// The fixed parts of one written document form.
struct StatusDocumentForm {
  const OLECHAR* comment;        // for example u"Printer options2 xml file."
  BSTR rootName;                 // the root element's name
  const OLECHAR* debugFileName;  // appended to the debug folder, for example u"\\PrinterInfo.xml"
};

// Creates an empty MSXML 6 document into `document`. A failure goes to ThrowHrError.
void CreateStatusDocument(CComPtr<IXMLDOMDocument2>& document);

// Builds the document of `form`: creates it into `document`, appends the declaration and the
// comment, creates the root into `root`, lets `appendElements` append the children (it throws for
// a failure), closes the root with "\n", appends it and takes the document's text. With
// `saveToDisk` the document is also saved as the debug copy. Every failure is caught and traced;
// the result is null when it came before the text was taken (a failed debug save keeps the text).
// `document`, `root` and `current` are released and cleared on every path. COM must be initialised
// on the calling thread.
CComBSTR WriteStatusDocument(CComPtr<IXMLDOMDocument2>& document, CComPtr<IXMLDOMElement>& root,
                             CComPtr<IXMLDOMElement>& current, const StatusDocumentForm& form, bool saveToDisk,
                             const std::function<void()>& appendElements);

// Appends to `parent` a text node "\n\t" and then an element named `name` with one text node
// holding `text` up to its first null character. `current` holds the element while it is filled
// and is cleared at the end. Returns the HRESULT of the DOM steps (a failure is traced); a name or
// text that cannot be copied throws the COM support library's out-of-memory error.
HRESULT AppendStatusElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const CComBSTR& name,
                            const std::u16string& text, CComPtr<IXMLDOMElement>& current);

// Creates a document into `document` and loads `text` synchronously. A failing DOM call, and a
// text that is not well-formed XML, go to ThrowHrError (the latter with the parser's error code,
// traced with its reason), so that a corrupted text changes no record.
void LoadStatusDocument(CComPtr<IXMLDOMDocument2>& document, BSTR text);

// The text of the element at the path record name, "/", element name: S_OK with the node's text
// (white space at its ends removed), S_FALSE when no node matches (`text` untouched), or the
// failing HRESULT of the selection or the text query (traced, `text` untouched).
HRESULT ReadStatusText(IXMLDOMDocument* document, BSTR recordName, BSTR elementName, std::u16string& text);

// The same for a number: the text is converted with ParseStatusNumber, which throws for a text
// that is not a number.
HRESULT ReadStatusNumber(IXMLDOMDocument* document, BSTR recordName, BSTR elementName, int& value);

// A number as the readers take it: base-10 std::stol (leading white space and a sign accepted,
// conversion stops at the first other character). A text without digits throws
// std::invalid_argument and a value outside the signed 32-bit range std::out_of_range.
int ParseStatusNumber(const std::u16string& text);

// The signed decimal text of a value ("%d").
std::u16string DecimalText(int value);
