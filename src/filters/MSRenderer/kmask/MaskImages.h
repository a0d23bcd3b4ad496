// The images of black-panel masking: the renderer module's built-in masks (resources of type
// "PNG"), external mask files, and one mask laid over a black panel.
#pragma once

#include <string>

// The bytes of the module's "PNG" resource of that number; empty (traced) when it is missing,
// empty or cannot be loaded. The module is the one this code is linked into (the renderer, or a
// test program that links the mask resources).
std::string LoadPngResource(unsigned resourceNumber);

// The whole file; empty (traced with the path) when it cannot be opened, has no size or cannot be
// read.
std::string ReadFileBytes(const std::u16string& path);

// The black panel keeping its black pixels only where the mask is black. An 8-bit panel (gray or
// indexed) turns white where the mask is white; a 1-bit panel takes the mask's white bits. A mask
// of another size than the panel is first scaled to the panel by nearest neighbour. Empty when
// the merge refuses its inputs. A failure to create the imaging factory or to decode the panel is
// thrown as its HRESULT.
std::string ApplyMaskToPanel(const std::string& panelPng, std::string maskPng);
