#include "Scenario.h"

namespace emulator {

Scenario DefaultScenario()
{
    Scenario sc;
    sc.identity.options = {"TOVL2", "TOVL2Secure", "PrintEngineType2", "CardStocks", "AutoCleaningCard",
                           "DynamicEject"};
    sc.identity.versions.push_back({"AppVersion", "K6.51.2-0"});
    sc.identity.serializations.push_back({"SerialNumber", "CX7-000001"});
    sc.identity.serializations.push_back({"ProductCode", "CX7000100"});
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
    ribbon.productCode = 800017;
    ribbon.supplyCode = 0x01010001;
    ribbon.module = "Printer-Ribbon";
    ribbon.percentRemain = 80;
    ribbon.maxLength = 500;
    ribbon.partNumber = 535000;
    ribbon.lotCode = "L0042";
    ribbon.serialNumber = "RIB-0001";
    SupplyRecord film = ribbon;
    film.supplyCode = 0x09810001;
    film.module = "FilmPrinter-Film";
    film.productCode = 800020;
    film.percentRemain = 65;
    film.serialNumber = "FLM-0001";
    sc.supplies = {ribbon, film};
    sc.settings = {{"Group01", "D1", "ProductSupport", "SupplyOrderUrl", "https://supplies.example/order"},
                   {"Group01", "D1", "Print", "ColorMode", "Vivid"}};
    return sc;
}

}  // namespace emulator
