// Card data documents: emboss lines, the emboss wheel and the magnetic stripe. The protocol carries
// them only as attachment bytes; these records are reached through the element dispatch.

struct TOVLEmboss__Line
{
   @xsd__unsignedInt number 0;
    xsd__string font 1;
    xsd__string horz 1;
    xsd__string vert 1;
    xsd__string stringData 1;
    struct soap *soap;
};

struct TOVLEmboss__Emboss
{
    std::vector<struct TOVLEmboss__Line*> line 0:20;
    struct soap *soap;
};

struct TOVLWheel__Line
{
   @xsd__unsignedInt number 0;
    xsd__string ascii1 1;
    xsd__string ascii2 1;
    xsd__string ascii3 1;
    xsd__string font 1;
    xsd__string upper 1;
    xsd__string lower 1;
    xsd__string type 1;
    struct soap *soap;
};

struct TOVLWheel__Wheel
{
    xsd__string table 1;
    std::vector<struct TOVLWheel__Line*> finger 0:76;
    struct soap *soap;
};

// One track holds its data either as text or as bytes.
struct TOVLMagStripe__Track
{
   @xsd__unsignedInt number 0;
   $int __union_Track;
    union _TOVLMagStripe__union_Track
    {
        char *stringData;
        struct _xsd__base64Binary base64Data;
    } union_Track;
    struct soap *soap;
};

struct TOVLMagStripe__MagStripe
{
    std::vector<struct TOVLMagStripe__Track*> track 0:3;
    struct soap *soap;
};
