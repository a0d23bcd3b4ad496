#include "Scenario.h"

namespace emulator {

Scenario DefaultScenario()
{
    Scenario sc;
    sc.identity.options = {"TOVL2", "TOVL2Secure", "PrintEngineType2", "CardStocks", "AutoCleaningCard",
                           "DynamicEject"};
    sc.identity.actions = {
        {"Pick", {"InputHopperNumber", "NotifyOnComplete"}},
        {"Color", {"PageNumber", "PrintColorResolution", "WorkFlow"}},
        {"Monochrome", {"PageNumber", "PrintMonoResolution", "MonochromePanelSelect"}},
        {"Topcoat", {"PageNumber"}},
        {"MagStripeEncode", {"MagStripeHeadSelect", "NotifyOnComplete"}},
        {"MagStripeRead", {"MagStripeHeadSelect", "NotifyOnComplete"}},
        {"Park", {"ParkPosition", "NotifyOnComplete"}},
        {"CheckSupplies", {"CheckInputHopper", "CheckPrintRibbon", "checkEmbosser"}},
        {"Eject", {"OutputHopperNumber"}},
    };
    SupplyRecord ribbon;
    ribbon.supplyCode = 1;
    ribbon.productCode = 800017;
    ribbon.module = "Printer";
    ribbon.percentRemain = 80;
    ribbon.maxLength = 500;
    ribbon.partNumber = 535000;
    ribbon.lotCode = "L0042";
    ribbon.serialNumber = "RIB-0001";
    SupplyRecord film = ribbon;
    film.supplyCode = 2;
    film.productCode = 800020;
    film.percentRemain = 65;
    film.serialNumber = "FLM-0001";
    sc.supplies = {ribbon, film};
    sc.settings = {{"Group01", "D1", "ProductSupport", "SupplyOrderUrl", "https://supplies.example/order"},
                   {"Group01", "D1", "Print", "ColorMode", "Vivid"}};
    return sc;
}

}  // namespace emulator
