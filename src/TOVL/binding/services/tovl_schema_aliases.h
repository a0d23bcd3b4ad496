// XML Schema aliases that the message records use, and the two plain binary records.

typedef int xsd__int;
typedef unsigned int xsd__unsignedInt;
typedef std::string xsd__string;
typedef bool xsd__boolean;
typedef double xsd__double;
typedef time_t xsd__dateTime;

// Inline base64 only (element name "xsd:base64Binary" when it stands alone).
struct _xsd__base64Binary
{
    unsigned char *__ptr;
    int __size;
};

// Hexadecimal text, upper-case digits on output.
struct xsd__hexBinary
{
    unsigned char *__ptr;
    int __size;
};
