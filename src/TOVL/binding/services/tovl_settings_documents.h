// Settings and sensors documents of the imported schemas, reached through the element dispatch.

struct TOVLSensors__Status
{
   // An optional attribute held by value: when the XML omits it, the string stays empty, so absent
   // and empty look alike to a reader.
   @xsd__string name 0;
    xsd__string currentValue 1;
    xsd__string historyValue 1;
    xsd__string description 1;
    struct soap *soap;
};

struct TOVLSensors__Sensors
{
    std::vector<struct TOVLSensors__Status*> status 0;
    struct soap *soap;
};

struct TOVLSettings__Source
{
    xsd__string serialNumber 1;
    xsd__string settingsGroup 1;
    struct soap *soap;
};

struct TOVLSettings__Authorization
{
    xsd__string code 1;
    struct soap *soap;
};

struct TOVLSettings__Attributes
{
    std::vector<xsd__string*> range 0;
    enum TOVLSettings__ValueType valueType 1;
    enum TOVLSettings__Category category 1;
    xsd__string units 1;
    xsd__string description 1;
    xsd__boolean writable 1;
    xsd__boolean authorized 1;
    xsd__string defVal 1;
    xsd__string accessLevel 1;
    struct soap *soap;
};

// Unlike TOVL2__SettingElement, the name is an attribute and the value a child element, so the two
// records are not interchangeable on the wire.
struct TOVLSettings__Element
{
   @xsd__string name 0;
    xsd__string value 1;
    // Attributes and authorization are optional pointers; test for null before reading either.
    struct TOVLSettings__Attributes *attributes 0;
    struct TOVLSettings__Authorization *authorization 0;
    struct soap *soap;
};

struct TOVLSettings__Subsystem
{
   @xsd__string name 0;
    std::vector<struct TOVLSettings__Element*> element 0;
    struct soap *soap;
};

struct TOVLSettings__Module
{
   @xsd__string name 0;
    std::vector<struct TOVLSettings__Subsystem*> subsystem 0;
    struct soap *soap;
};

// Settings nest as module, subsystem, element, each named by attribute; source, null when absent,
// tells which serial number and settings group they belong to.
struct TOVLSettings__Settings
{
    std::vector<struct TOVLSettings__Module*> module 0;
    struct TOVLSettings__Source *source 0;
    struct soap *soap;
};
