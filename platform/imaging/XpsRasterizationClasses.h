// The class identifiers of the XPS rasterization service's two factories (XpsRasterization.h),
// for the pipeline host, which offers them to the filters without linking the service itself.
#pragma once

#include "com/Unknwn.h"

constexpr CLSID CLSID_XpsRasterizationFactory = {
    0x503E79BF, 0x1D09, 0x4764, {0x9D, 0x72, 0x1E, 0xB0, 0xC6, 0x59, 0x67, 0xC6}};
constexpr CLSID CLSID_XpsRasterizationFactory2 = {
    0x503E79BF, 0x1D09, 0x4764, {0x9D, 0x72, 0x1E, 0xB0, 0xC6, 0x59, 0x67, 0xC7}};
