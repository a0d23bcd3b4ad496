// The routines through which the status-record writers build their XML documents. Every text
// argument is an owned BSTR that the routine frees on every path. XmlCreateElement and
// XmlAppendChild throw a failing DOM result as a bare HRESULT; the other four catch every failure
// and return it as an HRESULT (a DOM failure ends as E_UNEXPECTED, its own HRESULT is traced).
#pragma once

#include "com/OleAuto.h"
#include "win32/WinError.h"
#include "xml/msxml6.h"

// Creates an element named `name`; the caller releases it. Throws the DOM's HRESULT on failure.
HRESULT XmlCreateElement(IXMLDOMDocument* document, BSTR name, IXMLDOMElement** element);

// Appends `child` to `parent`. Throws the DOM's HRESULT on failure.
HRESULT XmlAppendChild(IXMLDOMNode* child, IXMLDOMNode* parent);

// Appends a processing instruction to the document itself.
HRESULT XmlAppendProcessingInstruction(IXMLDOMDocument* document, BSTR target, BSTR data);

// Appends a comment to the document itself.
HRESULT XmlAppendComment(IXMLDOMDocument* document, BSTR text);

// Appends a text node to `parent`.
HRESULT XmlAppendTextNode(IXMLDOMDocument* document, BSTR text, IXMLDOMNode* parent);

// Appends to `parent` a text node with the indentation and then a new element named `name`. The
// element goes to the caller through `element` (one reference), or is released when it is null.
HRESULT XmlAppendIndentedElement(IXMLDOMDocument* document, BSTR name, BSTR indent, IXMLDOMNode* parent,
                                 IXMLDOMElement** element);
