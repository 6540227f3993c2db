#include "ui/screen.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "ui/alert_view.h"
#include "ui/ansi.h"
#include "ui/box_helper.h"
#include "ui/panels.h"
#include "ui/screen_lines.h"
#include "ui/screen_text.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

using std::chrono::minutes;

// The double rule leaves two columns for the corner pieces; the single rule has no corners and
// spans the full box width.
const std::string kDoubleRule = repeat("═", BOX_WIDTH - 2);
const std::string kSingleRule = repeat("─", BOX_WIDTH);
// 10 spaces, 47 columns of words and 9 spaces make 66, the room between the two borders of a
// 68-column box. Nothing pads this line later, so new words need new spacing.
const std::string kTitle =
    std::string(10, ' ') + "Q U A R S M I T H   C L A U D E   M O N I T O R" + std::string(9, ' ');

// The countdown starts half an hour before the window resets.
constexpr minutes kCountdownFrom{30};
// Both bounds are exclusive: exactly 5:00 left is still yellow, and exactly 1:00 left is red
// without blinking.
constexpr minutes kRedFrom{5};
constexpr minutes kBlinkFrom{1};

// A variable's value when it is a whole number above 0.
std::optional<int> positive_whole_number(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  // isspace is undefined for negative values, so bytes above 127 need the cast.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  // from_chars accepts a minus but no plus, so a single leading plus is taken off by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text has to be consumed: "3.5" stops at the point and is refused. A number too large
  // for int reports a range error and is refused too, rather than wrapping.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number <= 0) {
    return std::nullopt;
  }
  return number;
}

// The line under the title: 66 columns, the words starting at column 21.
std::string subtitle(std::string_view version) {
  constexpr std::size_t kInner = BOX_WIDTH - 2;
  // With version "2.3" this is 20 + 21 + 3 = 44 columns, so 22 spaces follow. A longer text is
  // padded less and is not cut.
  std::string text = std::string(20, ' ') + "TOKEN USAGE TRACKER v" + std::string(version);
  if (text.size() < kInner) text.append(kInner - text.size(), ' ');
  return text;
}

std::string project_link(std::string_view web_address) {
  return osc8_begin(web_address) + BRIGHT_GREEN + std::string(project_link_label(web_address)) +
         RESET + OSC8_END;
}

// The reset countdown in its coloured and its measured form; both empty when
// the window has half an hour or more to run.
struct Countdown {
  // Carries escape sequences, so its size says nothing about its width; the plain form exists for
  // measuring.
  std::string coloured;
  std::string plain;
};

Countdown countdown(const Session& active, UtcTime now) {
  // A window that has already ended counts as zero left and reads 00:00, not a negative time.
  const Microseconds left = std::max(active.end_time.utc - now, Microseconds::zero());
  if (left >= kCountdownFrom) return {};
  // Rounded down, so 29:59.9 reads 29:59. The colour is chosen from the unrounded time.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(left).count();
  const std::string reading = fmt::format("⏰{:02}:{:02}", seconds / 60, seconds % 60);
  return {" | " + countdown_colour(left) + reading + RESET, " | " + reading};
}

std::string status_line(const DisplayState& state, const ScreenContext& context,
                        const Session* active) {
  const Texts& texts = texts_for(context.settings.language);
  const bool online = !state.error_message || state.error_message->empty();
  const std::string_view word = online ? "ONLINE" : "ERROR";
  const std::string_view word_colour = online ? BRIGHT_GREEN : RED;
  const std::string time =
      local_hh_mm_ss(context.clock.now(), *context.local_zone, context.settings.clock);
  const Countdown clock = (!state.session_totals.empty() && active != nullptr)
                              ? countdown(*active, context.clock.now())
                              : Countdown{};
  // A refused debug log changes no figure; the link's place says it once.
  const bool log_refused = context.settings.debug_mode && context.debug_log.refusal().has_value();
  const std::string_view label =
      log_refused ? texts.debug_log_refused : project_link_label(context.web_address);
  const std::string plain = fmt::format("🐺 {}: {} | {}: {}{} | {}", texts.status, word, texts.time,
                                        time, clock.plain, label);
  const int padding = BOX_WIDTH - 4 - get_display_width(plain);

  std::string line = fmt::format("{}║ 🐺 {}: {}{}{} {}| {}: {}{}{}", GREEN, texts.status,
                                 word_colour, word, RESET, GREEN, texts.time, CYAN, time, GREEN);
  if (!clock.coloured.empty()) line += clock.coloured + GREEN;
  line += " | " +
          (log_refused ? std::string(YELLOW) + std::string(label) + RESET
                       : project_link(context.web_address)) +
          GREEN + repeat(" ", padding) + " ║" + RESET;
  return line;
}

void append_banner(ScreenLines& lines, const DisplayState& state, const ScreenContext& context,
                   const Session* active, DisplayMode mode) {
  const auto framed = [](std::string_view left, std::string_view middle, std::string_view right) {
    return std::string(GREEN) + std::string(left) + std::string(middle) + std::string(right) +
           RESET;
  };
  if (mode != DisplayMode::VERY_COMPACT) lines.add_empty();
  if (mode == DisplayMode::NORMAL) lines.add_empty();
  lines.add(ScreenPart::FRAME, framed("╔", kDoubleRule, "╗"));
  lines.add(ScreenPart::TITLE,
            std::string(GREEN) + "║" + BRIGHT_GREEN + kTitle + GREEN + "║" + RESET);
  if (mode != DisplayMode::VERY_COMPACT) {
    lines.add(ScreenPart::TITLE,
              std::string(GREEN) + "║" + CYAN + subtitle(context.version) + GREEN + "║" + RESET);
  }
  lines.add(ScreenPart::TITLE, framed("╠", kDoubleRule, "╣"));
  lines.add(ScreenPart::KEPT, status_line(state, context, active));
  if (state.shown_alert && context.clock.now() < state.shown_alert->until) {
    lines.add(ScreenPart::ALERT, alert_banner_line(state.shown_alert->text));
  }
  lines.add(ScreenPart::FRAME, framed("╚", kDoubleRule, "╝"));
  if (mode == DisplayMode::NORMAL) lines.add_empty();
}

std::string dim(std::string_view text) {
  return std::string(DIM) + std::string(text) + RESET;
}

void append_footer(ScreenLines& lines, const DisplayState& state, const ScreenContext& context,
                   DisplayMode mode) {
  if (mode != DisplayMode::VERY_COMPACT) lines.add_empty();
  if (mode == DisplayMode::NORMAL) lines.add_empty();
  lines.add(ScreenPart::FOOTER, dim(kSingleRule));
  // The credit stays in its column whatever the hint's length.
  constexpr int kCreditColumn = 35;
  const std::string_view hint = texts_for(context.settings.language).quit_hint;
  lines.add(ScreenPart::FOOTER,
            dim(std::string(hint) + repeat(" ", kCreditColumn - get_display_width(hint)) +
                "🤖 AI-assisted by Claude Code"));
  lines.add(ScreenPart::FOOTER, dim(kSingleRule));
  if (mode != DisplayMode::VERY_COMPACT) lines.add_empty();
  lines.add(ScreenPart::DEBUG_LINE,
            fmt::format("{} {}| Term: {}x{} [{}] | Entries: {} | Files: {}{}",
                        project_link(context.web_address), DIM, context.terminal.lines,
                        context.terminal.columns, to_string(mode), state.debug_entry_count,
                        state.debug_file_count, RESET));
}

void append_no_session_lines(ScreenLines& lines, const Texts& texts) {
  const ScreenPart gauge = ScreenPart::KEPT;
  lines.add(gauge,
            create_box_top(fmt::format("TOKEN-LEVEL [{}{}{}{}]", RED, texts.no_data, RESET, DIM)));
  lines.add(gauge, create_box_middle(fmt::format("❌ {}[{}]{}  0.0%", DIM, repeat("░", 50), RESET)));
  lines.add(gauge, create_box_bottom());
  lines.add_empty();
  lines.add(ScreenPart::LIVE_STATISTICS, create_box_top("LIVE STATISTICS"));
  lines.add(ScreenPart::LIVE_STATISTICS,
            create_box_middle(
                fmt::format("{:<14}       0 /       0 | RESERVE:        0", texts.tokens_active)));
  lines.add(ScreenPart::LIVE_STATISTICS, create_box_bottom());
  lines.add_empty();
  lines.add(ScreenPart::BURN_RATE, dim("BURN-RATE:    0.0 tokens/min"));
  lines.add_empty();
  lines.add_empty();
  lines.add(ScreenPart::FOOTER, dim(kSingleRule));
  lines.add(ScreenPart::FOOTER, dim(std::string(texts.quit_hint)));
  lines.add(ScreenPart::FOOTER, dim(kSingleRule));
  lines.add_empty();
  lines.add(ScreenPart::KEPT,
            std::string(RED) + std::string(texts.no_active_session_banner) + RESET);
}

// Leaves out whole parts, the least used first, until at most `height` lines
// remain or only the kept ones are left.
void leave_out_parts(ScreenLines& lines, std::size_t height) {
  // Relies on ScreenPart being declared in the order of removal with KEPT last. The height is
  // tested before each removal, and a part goes as a whole: 27 lines for a height of 24 lose the
  // debug line (26), then the three footer lines (23). The caller checks whether the result fits.
  for (int part = 0; part < static_cast<int>(ScreenPart::KEPT); ++part) {
    if (lines.size() <= height) return;
    std::erase_if(lines.lines(), [part](const ScreenLine& line) {
      return line.part == static_cast<ScreenPart>(part);
    });
  }
}

// One line in place of the screen, cut to the terminal's width.
std::string notice(std::string text, int columns) {
  // Counts bytes, which equal columns only because the notices are plain ASCII. The colours are
  // added after the cut so that RESET survives it.
  if (text.size() > static_cast<std::size_t>(columns)) text.resize(columns);
  return std::string(YELLOW) + text + RESET;
}

std::string join_lines(const ScreenLines& lines) {
  std::size_t size = 0;
  for (const ScreenLine& line : lines.lines()) size += line.text.size() + 1;
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines.lines()[i].text;
  }
  return text;
}

// The largest layout whose lines fit the terminal's height, the very compact
// one with parts left out where even it is too tall. Measures the panels once,
// whichever layout is drawn.
std::string fitted_screen(DisplayState& state, const ScreenContext& context) {
  const auto height = static_cast<std::size_t>(std::max(context.terminal.lines, 0));
  // Asked once, so the countdown and the panels describe the same session.
  const Session* active = context.session_manager.get_active_session();
  std::optional<PanelFigures> figures;
  if (active != nullptr) figures = measure_panels(state, context, *active);
  state.shown_burn_rate =
      figures ? std::optional<double>(figures->burn.tokens_per_minute) : std::nullopt;

  ScreenLines lines;
  DisplayMode mode = DisplayMode::NORMAL;
  for (const DisplayMode candidate :
       {DisplayMode::NORMAL, DisplayMode::COMPACT, DisplayMode::VERY_COMPACT}) {
    if (candidate == DisplayMode::NORMAL && context.settings.compact) continue;
    mode = candidate;
    lines = ScreenLines{};
    append_banner(lines, state, context, active, mode);
    if (active == nullptr) {
      append_no_session_lines(lines, texts_for(context.settings.language));
    } else {
      append_session_panels(lines, state, context, *active, *figures, mode);
      append_footer(lines, state, context, mode);
    }
    if (lines.size() <= height) break;
  }
  leave_out_parts(lines, height);
  if (lines.size() > height) {
    return notice(fmt::format(fmt::runtime(texts_for(context.settings.language).terminal_too_short),
                              lines.size(), context.terminal.lines),
                  context.terminal.columns);
  }
  if (active != nullptr && mode != DisplayMode::VERY_COMPACT && context.settings.show_cost) {
    state.last_cost = figures->shown_cost;
  }
  return join_lines(lines);
}

}  // namespace

std::string countdown_colour(Microseconds left) {
  // The checks after this one run from the shortest time up, since 30 seconds would also pass the
  // five-minute test.
  if (left >= kCountdownFrom) return {};
  if (left < kBlinkFrom) return std::string(RED) + BLINK;
  if (left < kRedFrom) return RED;
  return YELLOW;
}

std::string_view to_string(DisplayMode mode) {
  switch (mode) {
    case DisplayMode::NORMAL:
      return "NORMAL";
    case DisplayMode::COMPACT:
      return "COMPACT";
    case DisplayMode::VERY_COMPACT:
      break;
  }
  return "VERY_COMPACT";
}

TerminalSize resolve_terminal_size(const Environment& env, std::optional<TerminalSize> device) {
  // Zero stands for "unknown" from here on. Each dimension is settled separately: LINES=30 with a
  // 120x40 device gives 120 columns and 30 lines.
  int columns = positive_whole_number(env.get("COLUMNS")).value_or(0);
  int lines = positive_whole_number(env.get("LINES")).value_or(0);
  if (device) {
    if (columns == 0) columns = device->columns;
    if (lines == 0) lines = device->lines;
  }
  return TerminalSize{columns > 0 ? columns : 80, lines > 0 ? lines : 24};
}

TerminalSize query_terminal_size(const Environment& env) {
  std::optional<TerminalSize> device;
  winsize size{};
  // The call fails when standard output is no terminal, leaving the device absent. A terminal may
  // also report 0, which the fallback handles.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
    device = TerminalSize{size.ws_col, size.ws_row};
  return resolve_terminal_size(env, device);
}

// The result is a view into the argument, so the address must outlive it.
std::string_view project_link_label(std::string_view web_address) {
  const std::size_t scheme_end = web_address.find("://");
  return scheme_end == std::string_view::npos ? web_address : web_address.substr(scheme_end + 3);
}

std::string create_layout_simple(DisplayState& state, const ScreenContext& context) {
  const TerminalSize terminal = context.terminal;
  std::string text;
  if (terminal.columns < BOX_WIDTH) {
    // The long request where it fits on the one line, else the short one.
    const Texts& texts = texts_for(context.settings.language);
    const std::string request =
        fmt::format(fmt::runtime(texts.widen_terminal), BOX_WIDTH, terminal.columns);
    const std::string short_request =
        fmt::format(fmt::runtime(texts.widen_terminal_short), BOX_WIDTH, terminal.columns);
    text = notice(std::cmp_less_equal(request.size(), terminal.columns) ? request : short_request,
                  terminal.columns);
  } else {
    text = fitted_screen(state, context);
  }
  // Cyberpunk is how the screen is composed: no second pass over its text.
  if (context.settings.theme == Theme::CYBERPUNK) return text;
  return apply_theme(text, context.settings.theme);
}

}  // namespace quarsmith
