// XML Schema value types: binary content, the string aliases and the integer held as text.

// Base64 data that may travel inline or as an MTOM attachment (id and type set).
class xsd__base64Binary
{ public:
    unsigned char *__ptr;
    int __size;
    char *id;
    char *type;
    char *options;
};

// The standard string and its XML Schema aliases.
typedef std::string xsd__ID "[\\i-[:]][\\c-[:]]*";
typedef std::string xsd__anyURI;
typedef std::string xsd__integer "[-+]?\\d+";
