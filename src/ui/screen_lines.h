#pragma once

// The dashboard screen as lines that know which part of it they belong to, so
// that a terminal too short for the smallest layout loses whole parts, the
// least used first, instead of its top lines.

#include <string>
#include <utility>
#include <vector>

namespace quarsmith {

/// The parts of the screen in the order in which they are left out when even
/// the very compact layout is taller than the terminal: the debug line first,
/// the banner's frame last. KEPT lines (the status line, the TOKEN-LEVEL
/// gauge, the session timer and "KEINE AKTIVE SESSION") always stay.
enum class ScreenPart {
  DEBUG_LINE,
  FOOTER,            ///< the two rules and the key hint between them
  SPACING,           ///< empty lines between the boxes
  PROJECTION,        ///< the "Hochrechnung" line of the prognosis box
  OFFICIAL,          ///< the provider's reading in the TOKEN-LEVEL box
  ESTIMATE,          ///< our estimate under the provider's share in the TOKEN-LEVEL box
  COST,              ///< the KOSTEN-TRACKER box
  MONTHLY_SESSIONS,  ///< the MONATS-SESSIONS box
  TITLE,             ///< the banner's title line(s) and the rule under them
  PROGNOSIS,         ///< the PROGNOSE & ZEITFENSTER box
  BURN_RATE,         ///< SYSTEM METRICS, the "Burn: " line, or "BURN-RATE:" without a session
  LIVE_STATISTICS,   ///< the LIVE STATISTICS box
  FRAME,             ///< the banner's top and bottom frame lines
  ALERT,             ///< the banner's line of the latest alert
  KEPT,
};

/// One line of the screen and the part it belongs to.
struct ScreenLine {
  ScreenPart part;
  std::string text;
};

/// The lines of one screen, top to bottom.
class ScreenLines {
 public:
  void add(ScreenPart part, std::string text) { lines_.push_back({part, std::move(text)}); }
  void add_empty() { add(ScreenPart::SPACING, {}); }

  const std::vector<ScreenLine>& lines() const { return lines_; }
  std::vector<ScreenLine>& lines() { return lines_; }
  std::size_t size() const { return lines_.size(); }

 private:
  std::vector<ScreenLine> lines_;
};

}  // namespace quarsmith
