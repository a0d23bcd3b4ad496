// The supplies page: for each consumable the printer holds, what is left, its part number and a
// description with a status icon; rows of modules the printer lacks are hidden. "Printer
// Supplies" opens the supplies page of the printer's web dashboard.
#pragma once

#include <memory>

#include "common/status/SuppliesStatus.h"
#include "ui/StatusPropertyPage.h"
#include "ui/SupplyItem.h"

inline constexpr WORD kSuppliesTemplate = 183;
inline constexpr WORD kSuppliesTitle = 199;
inline constexpr int kSuppliesPageButton = 1310;

// One line of the page: its icon, label, remaining, part number and description items (0: none).
struct SupplyRowItems {
  int icon, label, remaining, partNumber, description;
};
inline constexpr SupplyRowItems kRibbonRow{1208, 1205, 1211, 1213, 1215};
inline constexpr SupplyRowItems kFilmRow{1224, 1226, 1225, 1227, 1228};
inline constexpr SupplyRowItems kL1Row{1212, 1194, 1197, 1199, 0};
inline constexpr SupplyRowItems kL2Row{1143, 1203, 1206, 1214, 0};
inline constexpr SupplyRowItems kIndentRow{1207, 1193, 1196, 1198, 1218};
inline constexpr SupplyRowItems kTopperRow{1141, 1195, 1204, 1202, 1219};
inline constexpr SupplyRowItems kImpresserRow{1233, 1200, 1234, 1201, 1229};
inline constexpr int kEmbosserGroup = 1209;
inline constexpr int kLaminatorGroup = 1210;
inline constexpr int kImpresserGroup = 1232;

class CSuppliesView {
 public:
  explicit CSuppliesView(std::unique_ptr<CSuppliesStatus> record);
  virtual ~CSuppliesView() = default;
  CSuppliesView(const CSuppliesView&) = delete;
  CSuppliesView& operator=(const CSuppliesView&) = delete;

  virtual std::u16string GetLastUpdateText() = 0;
  virtual SupplyDisplayRecord GetPrintRibbon();
  virtual SupplyDisplayRecord GetRetransferFilm();
  bool HasRetransferFilm() const { return _ribbon && _ribbon->film; }
  virtual SupplyDisplayRecord GetIndentRibbon();
  virtual SupplyDisplayRecord GetImpresserFoil();
  virtual SupplyDisplayRecord GetTopperFoil();
  virtual SupplyDisplayRecord GetL1Overlay();
  virtual SupplyDisplayRecord GetL2Overlay();
  bool HasEmbosser() const { return _record->EmbossModule == 1; }
  bool HasIndentModule() const { return _record->Indent == 1; }
  bool HasTactileImpresser() const { return _record->TactileImpresser == 1; }
  bool HasLaminator() const { return _record->L1Laminate == 1 || _record->L2Laminate == 1; }
  bool CanUpdate() const { return true; }
  bool IsUvCurableRibbon() const { return _record->UVCurableRibbon != 0; }
  SupplyDisplayRecord GetBlankRow() const { return {}; }
  const CSuppliesStatus& Record() const { return *_record; }

 protected:
  std::unique_ptr<CSuppliesStatus> _record;
  std::unique_ptr<CRibbonSupplies> _ribbon;
  std::unique_ptr<CEmbosserSupplies> _embosser;
  std::unique_ptr<CIndentSupplies> _indent;
  std::unique_ptr<CSupplyItem> _l1, _l2;
  std::unique_ptr<CImpresserSupplies> _impresser;
};

class CSuppliesAvailableView : public CSuppliesView {
 public:
  using CSuppliesView::CSuppliesView;
  std::u16string GetLastUpdateText() override;
};

// Every row blank but the impresser foil, which still shows the answer's values.
class CSuppliesUnavailableView : public CSuppliesView {
 public:
  using CSuppliesView::CSuppliesView;
  std::u16string GetLastUpdateText() override;
  SupplyDisplayRecord GetPrintRibbon() override { return GetBlankRow(); }
  SupplyDisplayRecord GetRetransferFilm() override { return GetBlankRow(); }
  SupplyDisplayRecord GetIndentRibbon() override { return GetBlankRow(); }
  SupplyDisplayRecord GetTopperFoil() override { return GetBlankRow(); }
  SupplyDisplayRecord GetL1Overlay() override { return GetBlankRow(); }
  SupplyDisplayRecord GetL2Overlay() override { return GetBlankRow(); }
};

class CSuppliesPoolingView : public CSuppliesUnavailableView {
 public:
  using CSuppliesUnavailableView::CSuppliesUnavailableView;
  std::u16string GetLastUpdateText() override;
};

// The view of the record for the queue (pooled, available or not).
std::unique_ptr<CSuppliesView> CreateSuppliesView(HANDLE printer, std::unique_ptr<CSuppliesStatus> record);
// Asks the printer for its supplies and builds the view of the answer.
std::unique_ptr<CSuppliesView> QuerySuppliesView(HANDLE printer, const std::u16string& printerName);

class CSuppliesPage : public CStatusPropertyPage {
 public:
  CSuppliesPage(HANDLE printer, std::u16string printerName, int enhancedPrinter);
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
  HRESULT Refresh() override;
  HRESULT UpdateDisplay() override { return UpdateControls(); }
  HRESULT UpdateControls();

 private:
  void FillRow(const SupplyRowItems& row, const SupplyDisplayRecord& values);
  void HideRow(const SupplyRowItems& row);

  int _enhancedPrinter;
  std::unique_ptr<CSuppliesView> _view;
};

// Opens the page of the printer's web dashboard under the path ("/printerdashboard/supplies");
// nothing when the printer has no web address.
void OpenPrinterDashboardPage(const std::u16string& printerName, const std::u16string& path);
