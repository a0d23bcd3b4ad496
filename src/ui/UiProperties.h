// The UI model of a property sheet: the private devmode part it works on, the private features
// the printer has and where each lives in the part, the class driver items the plug-in's pages
// replace (and so hides), and the printer flags both are derived from.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/status/PrinterInfo.h"
#include "printdriver/PrinterUi.h"
#include "ui/PrivateDevMode.h"

// The answer to a caller whose buffer is too small for what it asked.
inline constexpr HRESULT kInsufficientBuffer = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

class CUiProperties {
 public:
  struct Field {
    std::size_t size;
    std::size_t offset;
  };

  // The model over a private part (null: a model that only applies its rules to the class
  // driver's items). Throws CXDException when the table cannot be built.
  CUiProperties(POEM_DMEXTRAHEADER privatePart, const CPrinterInfo& printer, bool pooled);
  virtual ~CUiProperties() = default;

  // Copies the field into the buffer; the length must be the field's size. E_PENDING without a
  // part, E_INVALIDARG for a feature the printer lacks or no buffer, 0x8007007A for another length.
  HRESULT GetFeatureValue(const char* name, void* buffer, std::size_t length) const;
  // Copies `length` bytes into the field; the field must be at least that long.
  HRESULT SetFeatureValue(const char* name, const void* data, std::size_t length);
  // Size 88, signature, version 1 into the header.
  HRESULT WriteHeader();
  // The header, then every present feature's default (a feature without one keeps the class
  // driver's bytes), and zeros at offsets 16 and 17.
  HRESULT SetDefaults();
  // From another model's part: its bytes (up to the shorter of the two sizes) over the defaults
  // when its signature is ours, else the defaults only.
  HRESULT CopyFrom(const CUiProperties* other);
  HRESULT Validate();
  // Hides the class driver's items of the handled features; sets the "NQ/HX" option of
  // DocumentColorModeDS by the 600 dpi flag.
  HRESULT HideHandledFeatures(OEMCUIPPARAM* param);

  POEM_DMEXTRAHEADER PrivatePart() const { return _privatePart; }
  const std::map<std::string, Field>& FeatureTable() const { return _features; }
  const std::vector<std::string>& HandledFeatures() const { return _handled; }
  bool Flag(PrinterFlag flag) const { return _flags[flag]; }
  const PrinterFlags& Flags() const { return _flags; }

 private:
  void BuildTables();

  POEM_DMEXTRAHEADER _privatePart;
  std::map<std::string, Field> _features;
  std::vector<std::string> _handled;
  PrinterFlags _flags;
};

// The first class driver item, in the driver's order, whose keyword begins with `keyword`.
// E_INVALIDARG for a missing argument; HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when none matches.
HRESULT FindDriverOptItem(const OEMCUIPPARAM* param, const char* keyword, OPTITEM** item);
// The keyword of an item (null when it carries none).
const char* DriverOptItemKeyword(const OPTITEM* item);
