// The supply items of the supplies page: each turns the printer's fields of one consumable (type
// code, remaining percentage, part number) into the four columns of a supply line, and the supply
// groups build them from the supplies record.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/status/PrinterInfo.h"

struct SupplyDisplayRecord {
  std::u16string remaining, partNumber, description;
  int icon = 0;
};

// Not available: remaining and part number "NA", no description, the question mark.
SupplyDisplayRecord NotAvailableRecord();
inline constexpr char16_t kPartNumberPlaceholder[] = u"----------";

class CSupplyItem {
 public:
  using CodeMap = std::map<int, int>;
  static constexpr int kNotInstalled = 0;
  static constexpr int kNotSupported = 999999;

  CSupplyItem() = default;
  CSupplyItem(CodeMap codes, int typeCode, int remaining)
      : _codes(std::move(codes)), _remaining(remaining), _type(typeCode) {}
  virtual ~CSupplyItem() = default;

  virtual SupplyDisplayRecord GetDisplayRecord();
  virtual void ResolveTypeName();
  virtual void UpdateIcon();
  virtual bool IsKnownType(int code);
  virtual void SetPartNumber(int number);
  virtual std::u16string GetPartNumberText();
  virtual std::u16string GetTypeText();
  virtual std::u16string GetRemainingText();
  virtual int GetIcon();
  virtual bool IsInstalled();
  virtual bool IsSupported();

  // The 59 ribbon type codes of the printer and the string of each one's name.
  static void FillRibbonTypeNames(CodeMap& codes);

  int TypeNameId() const { return _typeNameId; }
  void SetEnhanced(bool enhanced) { _enhanced = enhanced; }
  void SetRegionCode(int region) { _region = region; }
  void SetTypeNameId(int id) { _typeNameId = id; }

 protected:
  CodeMap _codes;
  int _remaining = -1;
  int _type = -1;
  int _icon = -1;
  bool _enhanced = false;
  int _partFirst = -1, _partSecond = -1;
  int _typeNameId = -1;
  int _region = 0;
};

class CPrintRibbonItem : public CSupplyItem {
 public:
  using CSupplyItem::CSupplyItem;
  SupplyDisplayRecord GetDisplayRecord() override;
  std::u16string GetPartNumberText() override;
};

class CEmbosserIndentItem : public CSupplyItem {
 public:
  using CSupplyItem::CSupplyItem;
  void ResolveTypeName() override {}
  std::u16string GetPartNumberText() override { return kPartNumberPlaceholder; }
  std::u16string GetTypeText() override { return {}; }
};

class CLaminateItem : public CSupplyItem {
 public:
  using CSupplyItem::CSupplyItem;
  SupplyDisplayRecord GetDisplayRecord() override;
  int GetIcon() override { return _icon; }
};

class CIndentRibbonItem : public CSupplyItem {
 public:
  CIndentRibbonItem(int typeCode, int remaining) : CSupplyItem({}, typeCode, remaining) { _typeNameId = 0; }
  int GetIcon() override { return _icon; }
};

// The print ribbon and, on a retransfer printer, the retransfer film.
struct CRibbonSupplies {
  explicit CRibbonSupplies(const CPrinterInfo& record);
  std::unique_ptr<CSupplyItem> ribbon, film;
};
// The topper ribbon and the indent ribbon of an embosser, each when its module is there.
struct CEmbosserSupplies {
  explicit CEmbosserSupplies(const CPrinterInfo& record);
  std::unique_ptr<CSupplyItem> topper, indent;
};
// The ribbon of a rear indent module.
struct CIndentSupplies {
  explicit CIndentSupplies(const CPrinterInfo& record);
  std::unique_ptr<CSupplyItem> ribbon;
};
// One laminator station (1 or 2).
std::unique_ptr<CSupplyItem> MakeLaminateItem(const CPrinterInfo& record, int station);
// The foil of a tactile impresser.
struct CImpresserSupplies {
  explicit CImpresserSupplies(const CPrinterInfo& record);
  std::unique_ptr<CSupplyItem> foil;
};
