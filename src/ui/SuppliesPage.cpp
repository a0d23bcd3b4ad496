/*
 * Asks the printer for its supplies record and fills the dialog's rows from it. Refresh gets a
 * view from QuerySuppliesView, which reads the record and lets CreateSuppliesView choose the view
 * class by pooling and printer state; UpdateControls then draws it. The view owns the record and
 * the supply items built from it, and its virtual getters decide whether a row carries values or
 * is blank, so the drawing code is the same for each state. UpdateDisplay redraws the view at hand
 * without asking the printer.
 */
#include "ui/SuppliesPage.h"

#include "common/BidiPrinterInfo.h"
#include "common/PrinterWebLink.h"
#include "common/files/DriverFiles.h"
#include "common/text/TextFormat.h"

namespace {

constexpr UINT kStringUvCurable = 112;

// A missing item gives a default record, so the getters need no null checks of their own on items.
SupplyDisplayRecord RowOf(CSupplyItem* item) { return item ? item->GetDisplayRecord() : SupplyDisplayRecord{}; }

class CSuppliesPageButton : public CUiPushButton {
 public:
  explicit CSuppliesPageButton(std::u16string printerName)
      : CUiPushButton("SuppliesPageButton", kSuppliesPageButton), _printerName(std::move(printerName)) {}
  HRESULT OnClicked(HWND) override {
    OpenPrinterDashboardPage(_printerName, u"/printerdashboard/supplies");
    return S_OK;
  }

 private:
  std::u16string _printerName;
};

}  // namespace

void OpenPrinterDashboardPage(const std::u16string& printerName, const std::u16string& path) {
  auto link = std::make_unique<PrinterWebLink>(printerName, nullptr);
  std::u16string url = link->GetPrinterWebPageUrl();
  // Without a base address there is nothing to append the path to, and no page is opened.
  if (!url.empty()) {
    url += path;
    TRACE_INFO(u"opening the printer's dashboard page %s", url.c_str());
    link->OpenPrinterWebPage(url);
  }
  DeletePrinterWebLink(link);
}

// The parameter is empty once moved from, so everything below reads the record through _record,
// which must not be null. Supplies objects are made just for the modules the record reports; the
// others stay null, and the getters answer for them with a blank row.
CSuppliesView::CSuppliesView(std::unique_ptr<CSuppliesStatus> record) : _record(std::move(record)) {
  const CSuppliesStatus& r = *_record;
  _ribbon = std::make_unique<CRibbonSupplies>(r);
  if (HasEmbosser()) _embosser = std::make_unique<CEmbosserSupplies>(r);
  if (HasIndentModule()) _indent = std::make_unique<CIndentSupplies>(r);
  if (HasLaminator()) {
    // HasLaminator is true with either station, so each one is tested by itself: with L1Laminate 0
    // and L2Laminate 1, _l1 stays null.
    if (r.L1Laminate == 1) _l1 = MakeLaminateItem(r, 1);
    if (r.L2Laminate == 1) _l2 = MakeLaminateItem(r, 2);
  }
  if (HasTactileImpresser()) _impresser = std::make_unique<CImpresserSupplies>(r);
}

SupplyDisplayRecord CSuppliesView::GetPrintRibbon() { return RowOf(_ribbon ? _ribbon->ribbon.get() : nullptr); }
SupplyDisplayRecord CSuppliesView::GetRetransferFilm() { return RowOf(_ribbon ? _ribbon->film.get() : nullptr); }

// The order of the two tests is the precedence: with EmbossModule and Indent both 1, the second
// assignment replaces the embosser's row.
SupplyDisplayRecord CSuppliesView::GetIndentRibbon() {
  SupplyDisplayRecord row;
  if (HasEmbosser() && _embosser) row = RowOf(_embosser->indent.get());
  // A rear indent module's ribbon is the one the printer indents with.
  if (HasIndentModule() && _indent) row = RowOf(_indent->ribbon.get());
  return row;
}

SupplyDisplayRecord CSuppliesView::GetImpresserFoil() {
  return HasTactileImpresser() && _impresser ? RowOf(_impresser->foil.get()) : SupplyDisplayRecord{};
}
SupplyDisplayRecord CSuppliesView::GetTopperFoil() {
  return HasEmbosser() && _embosser ? RowOf(_embosser->topper.get()) : SupplyDisplayRecord{};
}
SupplyDisplayRecord CSuppliesView::GetL1Overlay() { return HasLaminator() ? RowOf(_l1.get()) : SupplyDisplayRecord{}; }
SupplyDisplayRecord CSuppliesView::GetL2Overlay() { return HasLaminator() ? RowOf(_l2.get()) : SupplyDisplayRecord{}; }

// The time is taken when UpdateControls asks for the text; the record holds none.
std::u16string CSuppliesAvailableView::GetLastUpdateText() { return FormatCurrentDateTime(); }
std::u16string CSuppliesUnavailableView::GetLastUpdateText() { return NotAvailableText(kStringPrinterUnavailable); }
std::u16string CSuppliesPoolingView::GetLastUpdateText() { return NotAvailableText(kStringPrinterPooling); }

// Pooling is tested first, so a pooled queue gets the pooling view even when the record says the
// printer is ready. Otherwise status 2 with job queue state 0 gives the available view, and status
// 0 or 1 the unavailable one. The record must not be null, as its fields are read here and in the
// view's constructor.
std::unique_ptr<CSuppliesView> CreateSuppliesView(HANDLE printer, std::unique_ptr<CSuppliesStatus> record) {
  if (IsPrinterPooled(printer)) return std::make_unique<CSuppliesPoolingView>(std::move(record));
  // The supplies answer carries no job queue state: it stays 0.
  if (record->PrinterStatus != 0 && record->PrinterStatus != 1 && record->JobQueueState != 2)
    return std::make_unique<CSuppliesAvailableView>(std::move(record));
  return std::make_unique<CSuppliesUnavailableView>(std::move(record));
}

std::unique_ptr<CSuppliesView> QuerySuppliesView(HANDLE printer, const std::u16string& printerName) {
  auto record = std::make_unique<CSuppliesStatus>(CComBSTR(u"PrinterSupplies"));
  try {
    BidiGetPrinterInfo(printerName, u"\\Printer.PrinterSuppliesUI:Read", *record);
  } catch (const CXDException& e) {
    // The failure goes no further than the trace: the view is built from what the record holds at
    // this point, so the page still has something to show.
    TRACE_ERROR("supplies: the query failed: 0x%08X", static_cast<unsigned>(e.Hr()));
  }
  TRACE_INFO("supplies: printer status %d", record->PrinterStatus);
  return CreateSuppliesView(printer, std::move(record));
}

CSuppliesPage::CSuppliesPage(HANDLE printer, std::u16string printerName, int enhancedPrinter)
    : CStatusPropertyPage(printer, std::move(printerName)), _enhancedPrinter(enhancedPrinter) {
  // The factories capture this, so the page has to stay at its address for as long as they can be
  // called. The second one reads the member _printerName, as the constructor's parameter has been
  // moved from.
  Register(kUpdateButtonId, [this] { return new CUpdateButton(this); });
  Register(kSuppliesPageButton, [this] { return new CSuppliesPageButton(_printerName); });
}

HRESULT CSuppliesPage::GetTemplate(WORD* templateId, WORD* titleId) {
  if (!templateId || !titleId) {
    TRACE_ERROR("supplies page: no place for the template");
    return E_POINTER;
  }
  *templateId = kSuppliesTemplate;
  *titleId = kSuppliesTitle;
  return S_OK;
}

HRESULT CSuppliesPage::Refresh() {
  // Dropped before the query, so an exception that leaves QuerySuppliesView leaves no outdated
  // view behind; UpdateControls copes with having none.
  _view.reset();
  _view = QuerySuppliesView(_printer, _printerName);
  return UpdateControls();
}

// SetItemText and SetItemIcon also show their items, so this brings back a row that HideRow hid
// earlier. An icon of 0 hides the icon item, and a description id of 0, as in the laminate rows,
// means there is no such item.
void CSuppliesPage::FillRow(const SupplyRowItems& row, const SupplyDisplayRecord& values) {
  ShowItem(row.label);
  if (values.icon > 0)
    SetItemIcon(row.icon, values.icon);
  else
    HideItem(row.icon);
  SetItemText(row.remaining, values.remaining);
  SetItemText(row.partNumber, values.partNumber);
  if (row.description) SetItemText(row.description, values.description);
}

void CSuppliesPage::HideRow(const SupplyRowItems& row) {
  for (int item : {row.icon, row.label, row.remaining, row.partNumber, row.description})
    if (item) HideItem(item);
}

HRESULT CSuppliesPage::UpdateControls() {
  CWaitCursor wait;
  // The text items of all seven rows, and 1142. Setting a text also shows the item, so after this
  // loop each row has to be either filled or hidden below; a branch that did neither would leave
  // empty items visible.
  for (int item : {1142, 1211, 1213, 1215, 1225, 1227, 1228, 1196, 1198, 1218,
                   1204, 1202, 1219, 1197, 1199, 1206, 1214, 1234, 1201, 1229})
    SetItemText(item, u"");
  if (!_view) return S_OK;
  CSuppliesView& v = *_view;

  // A copy, so the UV curable text can replace the description without touching the supply item.
  SupplyDisplayRecord ribbon = v.GetPrintRibbon();
  if (v.IsUvCurableRibbon()) ribbon.description = LoadPageString(kStringUvCurable);
  FillRow(kRibbonRow, ribbon);

  // Asks whether the film item exists, not whether its row has values: an unavailable view of a
  // printer with film keeps the row, but blank.
  if (v.HasRetransferFilm())
    FillRow(kFilmRow, v.GetRetransferFilm());
  else
    HideRow(kFilmRow);

  // The indent row serves both the embosser and the indent module, while the topper row belongs to
  // the embosser alone. With just an indent module the group and indent row show and the topper
  // row is hidden.
  if (v.HasEmbosser() || v.HasIndentModule()) {
    ShowItem(kEmbosserGroup);
    FillRow(kIndentRow, v.GetIndentRibbon());
    if (v.HasEmbosser())
      FillRow(kTopperRow, v.GetTopperFoil());
    else
      HideRow(kTopperRow);
  } else {
    HideRow(kIndentRow);
    HideRow(kTopperRow);
    HideItem(kEmbosserGroup);
  }

  if (v.HasLaminator()) {
    ShowItem(kLaminatorGroup);
    // One station is enough to show the group, so the row of the other is hidden here.
    if (v.Record().L1Laminate == 1)
      FillRow(kL1Row, v.GetL1Overlay());
    else
      HideRow(kL1Row);
    if (v.Record().L2Laminate == 1)
      FillRow(kL2Row, v.GetL2Overlay());
    else
      HideRow(kL2Row);
  } else {
    HideRow(kL1Row);
    HideRow(kL2Row);
    HideItem(kLaminatorGroup);
  }

  if (v.HasTactileImpresser()) {
    ShowItem(kImpresserGroup);
    FillRow(kImpresserRow, v.GetImpresserFoil());
  } else {
    HideItem(kImpresserGroup);
    HideRow(kImpresserRow);
  }

  ShowItem(kUpdateButtonId);
  // During a click on the update button this already enables it again, ahead of
  // CUpdateButton::OnClicked, because CanUpdate is true for every view.
  EnableWindow(GetDlgItem(_window, kUpdateButtonId), v.CanUpdate());
  SetItemText(kLastUpdateTextId, v.GetLastUpdateText());
  ShowItem(kSuppliesPageButton);
  // Just the value 1 enables the dashboard button; with another value it stays visible but greyed.
  EnableWindow(GetDlgItem(_window, kSuppliesPageButton), _enhancedPrinter == 1);
  return S_OK;
}
