// Builds the card side that IPrintJob::PrintCardSide takes: panels over bytes that their owner
// keeps, and the side over a panel array. The panels and the side only point at what they are
// built from, so each takes an object that outlives the print call: a temporary is refused when
// the program is compiled (the rvalue forms are deleted), so no panel can point into bytes that
// are already gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CardSideJob.h"

// The printers' standard resolution, in dots per inch.
inline constexpr std::int32_t kCardPanelResolution = 300;

// A panel of the given kind (PanelKind) for side 1 (front) or another (back) over bytes.
inline CardPanel MakePanel(std::int32_t kind, const std::string& bytes, std::int32_t side = 1,
                           std::int32_t resolution = kCardPanelResolution) {
  CardPanel panel;
  panel.kind = kind;
  panel.side = side;
  panel.data = bytes.data();
  panel.size = static_cast<std::int32_t>(bytes.size());
  panel.resolutionX = resolution;
  panel.resolutionY = resolution;
  return panel;
}

inline CardPanel MakePanel(std::int32_t kind, const std::vector<unsigned char>& bytes, std::int32_t side = 1,
                           std::int32_t resolution = kCardPanelResolution) {
  CardPanel panel;
  panel.kind = kind;
  panel.side = side;
  panel.data = reinterpret_cast<const char*>(bytes.data());
  panel.size = static_cast<std::int32_t>(bytes.size());
  panel.resolutionX = resolution;
  panel.resolutionY = resolution;
  return panel;
}

CardPanel MakePanel(std::int32_t kind, std::string&& bytes, std::int32_t side = 1,
                    std::int32_t resolution = kCardPanelResolution) = delete;
CardPanel MakePanel(std::int32_t kind, std::vector<unsigned char>&& bytes, std::int32_t side = 1,
                    std::int32_t resolution = kCardPanelResolution) = delete;

// A side over the panels, with no finishing steps; the caller sets those it needs.
inline CardSideJob MakeSide(std::vector<CardPanel>& panels) {
  CardSideJob side;
  side.panelCount = static_cast<std::int32_t>(panels.size());
  side.panels = panels.empty() ? nullptr : panels.data();
  return side;
}

CardSideJob MakeSide(std::vector<CardPanel>&& panels) = delete;
