// A read-only COM byte stream over memory that hands out at most a given number of bytes a
// Read, so that a parser fed from a stream meets its input split at arbitrary points.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "com/Stream.h"

namespace fuzz {

class TrickleStream final : public ISequentialStream {
 public:
  // piece 0: every Read takes as much as it asks for.
  TrickleStream(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISequentialStream) {
      *ppv = static_cast<ISequentialStream*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the caller's stack: the references do not own it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override {
    std::size_t n = std::min<std::size_t>(cb, data_.size() - position_);
    if (piece_ != 0) n = std::min(n, piece_);
    std::memcpy(pv, data_.data() + position_, n);
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n < cb ? S_FALSE : S_OK;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

 private:
  std::string_view data_;
  std::size_t position_ = 0;
  std::size_t piece_;
};

}  // namespace fuzz
