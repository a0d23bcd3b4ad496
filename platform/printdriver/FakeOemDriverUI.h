// Test double of the class driver's side of a plug-in's property sheet: an item array built from
// (keyword, options, selection) rows, as the class driver describes its features to the plug-in,
// a parameter block over it, and an IPrintOemDriverUI that records every DrvUpdateUISetting.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "printdriver/PrinterUi.h"

namespace printdriver {

// One row of the item array. `selection` is a position in `options`: a row with two options and
// selection 1 becomes an item with Count 2 and Sel 1.
struct FakeItem {
  std::string keyword;
  std::vector<std::u16string> options;  // display texts
  LONG selection = 0;
};

// The arguments of one call. Keyword and selection are copies, so they keep their values when the
// item is changed or the array is replaced later; `item` points into the live array.
struct DrvUpdateUISettingCall {
  PVOID ui = nullptr;
  OPTITEM* item = nullptr;
  std::string keyword;  // the item's keyword at the time of the call
  LONG selection = 0;
  DWORD previousSelection = 0;
  DWORD mode = 0;
};

class FakeOemDriverUI : public IPrintOemDriverUI {
 public:
  explicit FakeOemDriverUI(const std::vector<FakeItem>& items = {}) { SetItems(items); }
  virtual ~FakeOemDriverUI() = default;

  // Replaces the item array (the parameter block follows it).
  void SetItems(const std::vector<FakeItem>& items) {
    // The rows are copied first because the items point at the keywords of this copy, so the
    // caller's vector may go away.
    _rows = items;
    _texts.clear();
    _params.assign(items.size(), {});
    _types.assign(items.size(), OPTTYPE{});
    _userData.assign(items.size(), USERDATA{});
    _items.assign(items.size(), OPTITEM{});
    // The arrays already have their final length here. The loop stores addresses of their
    // elements, which a later growth would make invalid.
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (const auto& text : items[i].options) {
        // Each text has its own heap allocation, so its characters stay in place while `_texts`
        // grows. A short string held directly in the vector would move with it.
        _texts.push_back(std::make_unique<std::u16string>(text));
        OPTPARAM p{};
        p.cbSize = sizeof(OPTPARAM);
        p.pData = _texts.back()->data();
        _params[i].push_back(p);
      }
      _types[i].cbSize = sizeof(OPTTYPE);
      // Count and pointer are taken after the option loop, because each `push_back` may move the
      // parameters.
      _types[i].Count = static_cast<WORD>(_params[i].size());
      _types[i].pOptParam = _params[i].empty() ? nullptr : _params[i].data();
      _userData[i].dwSize = sizeof(USERDATA);
      _userData[i].pKeyWordName = _rows[i].keyword.data();
      _items[i].cbSize = sizeof(OPTITEM);
      _items[i].UserData = reinterpret_cast<ULONG_PTR>(&_userData[i]);
      _items[i].Sel = items[i].selection;
      _items[i].pOptType = &_types[i];
    }
    _param = {};
    _param.cbSize = sizeof(OEMCUIPPARAM);
    // Just an address by which a test recognises the object in a recorded call; the integer behind
    // it is not read.
    _param.poemuiobj = &_uiObject;
    _param.pDrvOptItems = _items.empty() ? nullptr : _items.data();
    _param.cDrvOptItems = static_cast<DWORD>(_items.size());
  }

  OEMCUIPPARAM* Param() { return &_param; }
  // An index outside the array throws, while the keyword lookup below returns null for an unknown
  // keyword and the first match for a repeated one.
  OPTITEM* Item(std::size_t index) { return &_items.at(index); }
  OPTITEM* Item(const std::string& keyword) {
    for (std::size_t i = 0; i < _rows.size(); ++i)
      if (_rows[i].keyword == keyword) return &_items[i];
    return nullptr;
  }
  OPTPARAM* Option(std::size_t item, std::size_t option) { return &_params.at(item).at(option); }
  PVOID UiObject() { return &_uiObject; }
  const std::vector<DrvUpdateUISettingCall>& Calls() const { return _calls; }
  ULONG References() const { return _references; }
  // The result DrvUpdateUISetting gives.
  void FailUpdates(HRESULT hr) { _updateResult = hr; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPrintOemDriverUI)) {
      *ppv = static_cast<IPrintOemDriverUI*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The fake lives on the test's stack: references are counted, never deleting.
  STDMETHODIMP_(ULONG) AddRef() override { return ++_references; }
  STDMETHODIMP_(ULONG) Release() override { return --_references; }

  STDMETHODIMP DrvGetDriverSetting(PVOID, LPCSTR, PVOID, DWORD, PDWORD, PDWORD) override { return E_NOTIMPL; }
  STDMETHODIMP DrvUpgradeRegistrySetting(HANDLE, LPCSTR, LPCSTR) override { return E_NOTIMPL; }
  STDMETHODIMP DrvUpdateUISetting(PVOID pci, PVOID pOptItem, DWORD dwPreviousSelection, DWORD dwMode) override {
    auto* item = static_cast<OPTITEM*>(pOptItem);
    std::string keyword;
    // An item without user data or keyword is still recorded, with an empty keyword.
    if (item && item->UserData) {
      const auto* data = reinterpret_cast<const USERDATA*>(item->UserData);
      if (data->pKeyWordName) keyword = data->pKeyWordName;
    }
    // Recorded before the configured result is returned, so an update made to fail with
    // `FailUpdates` is listed too.
    _calls.push_back({pci, item, keyword, item ? item->Sel : 0, dwPreviousSelection, dwMode});
    return _updateResult;
  }

 private:
  std::vector<FakeItem> _rows;
  std::vector<std::unique_ptr<std::u16string>> _texts;
  std::vector<std::vector<OPTPARAM>> _params;
  std::vector<OPTTYPE> _types;
  std::vector<USERDATA> _userData;
  std::vector<OPTITEM> _items;
  OEMCUIPPARAM _param{};
  int _uiObject = 0;
  std::vector<DrvUpdateUISettingCall> _calls;
  // Starts at 1 for the test's own reference, so a balanced plug-in leaves it at 1.
  ULONG _references = 1;
  HRESULT _updateResult = S_OK;
};

}  // namespace printdriver
