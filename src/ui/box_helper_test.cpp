/*
 * Checks the width measurement of coloured UTF-8 text, the table of wide code points behind it,
 * and the box lines that are padded by it. visible() turns escape bytes into the letters ESC, so
 * expected lines can be written as plain text, and repeat() builds the long rules. The box tests
 * compare exact text and in places also measure the finished line with get_display_width, so a
 * wrong measurement shows up there as well.
 */
#include "ui/box_helper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/width_table.h"

namespace quarsmith {
namespace {

// Spells the escape character as "ESC" so expectations read like the screen
// texts and a failing comparison shows where the sequences are.
std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    // ESC is a character array; its first element is the one byte to look for.
    if (c == ESC[0]) {
      out += "ESC";
    } else {
      out += c;
    }
  }
  return out;
}

// Repeats a whole string because "─" is several bytes long, which std::string(count, char) cannot
// do. A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// `text` is a std::string so that a case can hold NUL bytes, which would end a plain C string
// early. `why` names the case when it fails.
struct WidthCase {
  std::string text;
  int width;
  const char* why;
};

// Only SGR sequences count 0. The OSC 8 case therefore adds up its bytes: 16 for the opening with
// its target, 1 for the label and 7 for the end, 24 in all. In the one-pass case the inner ESC[0m
// is removed, and the outer ESC, "[" and "m" remain as 3 columns.
TEST(DisplayWidth, MeasuresTheDashboardsTexts) {
  const std::string esc = ESC;
  const WidthCase cases[] = {
      {"", 0, "empty"},
      {"\U0001F525", 2, "listed fire"},
      {"\U0001F525\uFE0F", 2, "selector after a listed emoji is absorbed"},
      {"\U0001F525\uFE0E", 2, "text selector is absorbed too"},
      {"\U0001F525" + std::string(RESET) + "\uFE0F", 2, "absorbed once the colour is gone"},
      {"\u23F1", 2, "stopwatch: listed although its class is N"},
      {"\u23F1\uFE0F", 2, "listed stopwatch with selector"},
      {"\u23F0", 2, "alarm clock: class W"},
      {"\u26A0\uFE0F", 2, "warning sign N plus selector A"},
      {"\u26A0", 1, "warning sign alone"},
      {"\u23F8\uFE0F", 2, "pause sign N plus selector A"},
      {"\uFE0F", 1, "stray selector"},
      {"\u274C\u274C", 4, "two listed crosses"},
      {"\U0001F43A Status", 9, "wolf and text"},
      {"\U0001F504", 2, "arrows: W"},
      {"\U0001F916", 2, "robot: W"},
      {"\U0001F321", 2, "thermometer: class N, inside U+1F300..U+1F9FF"},
      {"\U0001F9FF", 2, "last code point of the emoji range"},
      {"\U0001FA00", 1, "first code point after the emoji range, class N"},
      {"\U0001FA70", 2, "ballet shoes: W"},
      {"\u2713\u2300", 2, "check mark and diameter"},
      {"─│┌┐└┘═║█▓░", 11, "box drawing and blocks"},
      {"漢字かな", 8, "CJK and kana"},
      {"ＡＢ", 4, "fullwidth Latin: F"},
      {"\u3000", 2, "ideographic space: F"},
      {"ｱ", 1, "halfwidth katakana: H"},
      {"e\u0301", 2, "combining acute counts 1"},
      {"\U0001F468\u200D\U0001F4BB", 5, "ZWJ between two emoji counts 1"},
      {"Verbrauchsrate: 12.5 tokens/min", 31, "ASCII"},
      {std::string(RED) + "KRITISCH" + RESET, 8, "colours count 0"},
      {std::string(BRIGHT_GREEN) + "x" + esc + "[0;1;92;5m", 1, "SGR with several parameters"},
      {esc + "[mA", 1, "SGR without parameters"},
      {CURSOR_HIDE, 6, "mode switch is not removed"},
      {std::string(CURSOR_HOME) + CLEAR_SCREEN, 7, "cursor sequences are not removed"},
      {osc8_begin("https://x") + "x" + OSC8_END, 24, "OSC 8 link is measured byte by byte"},
      {esc + "[12", 4, "unterminated SGR"},
      {esc + "[" + esc + "[0mm", 3, "one pass: removal does not form a new sequence"},
      {esc, 1, "lone ESC at the end"},
      {"\t\n", 2, "control characters count 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_display_width(c.text), c.width) << c.why << ": " << visible(c.text);
  }
}

// Each malformed subpart counts 1. E2 82 is a valid start of a longer sequence, so both bytes form
// one subpart. After ED the next byte may be at most 9F, so ED A0 80 breaks at once and its three
// bytes count separately.
TEST(DisplayWidth, CountsMalformedUtf8AsReplacementCharacters) {
  const WidthCase cases[] = {
      {"\xff", 1, "byte that never starts a sequence"},
      {"a\x80z", 3, "stray continuation byte"},
      {"\xe2\x82", 1, "truncated three-byte sequence is one subpart"},
      {"\xf0\x9f\x94", 1, "fire cut short at the end"},
      {"\xf0\x9f\x94z", 2, "fire cut short before a letter"},
      {"\xc0\xaf", 2, "overlong form"},
      {"\xed\xa0\x80", 3, "encoded surrogate"},
      {"\xf4\x90\x80\x80", 4, "beyond U+10FFFF"},
      {"\U0001F525\xef\xb8", 3, "cut-off selector after a listed emoji is not absorbed"},
      {std::string("\0\0", 2), 2, "NUL bytes"},
      {"\xe2\x82" + std::string(RESET) + "\x80", 2, "bytes around a removed colour never join"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_display_width(c.text), c.width) << c.why;
  }
}

TEST(DisplayWidth, MeasuresEveryCutOfAText) {
  // Cutting a screen line anywhere, inside a sequence or a code point, must
  // still measure safely; the sanitizer build watches for reads past the end.
  const std::string text = std::string(RED) + "\U0001F525\uFE0F 漢 e\u0301" + RESET + CURSOR_HIDE +
                           "\u26A0\uFE0F" + osc8_begin("https://x") + "\u23F1";
  // The cut at text.size() is included: substr accepts that position and returns an empty tail,
  // just as cut 0 gives an empty head.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    for (const std::string& piece : {text.substr(0, cut), text.substr(cut)}) {
      const int width = get_display_width(piece);
      EXPECT_GE(width, 0) << cut;
      // Decoding takes at least one byte per code point and no code point is wider than 2, so this
      // bound holds for every cut, and an empty piece must measure 0.
      EXPECT_LE(width, static_cast<int>(2 * piece.size())) << cut;
    }
  }
}

// is_east_asian_wide does a binary search on `first` and then looks at one range only, so ranges
// out of order or overlapping would give wrong answers.
TEST(WidthTable, IsSortedDisjointAndFromUnicode14) {
  EXPECT_STREQ(WIDTH_TABLE_UNICODE_VERSION, "14.0.0");
  const auto ranges = east_asian_wide_ranges();
  // ASSERT stops the test here; with an empty table the loop below would run zero times and pass.
  ASSERT_FALSE(ranges.empty());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last) << i;
    // A gap of at least one code point; touching ranges should have been merged.
    if (i > 0) {
      // After a range that ends at 20 the next may start at 22 but not at 21.
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;
    }
  }
}

// U+1100 and U+115F are the two ends of a wide range, with U+10FF and U+1160 just outside it.
// U+10FF also lies before the first range, where the search has no earlier range to look at.
// U+110000 is past the last Unicode code point and must still get an answer.
TEST(WidthTable, AnswersAtTheRangeEdges) {
  const struct {
    char32_t code_point;
    bool wide;
  } cases[] = {
      {0x10FF, false},  {0x1100, true},  {0x115F, true},   {0x1160, false},   {0x23F0, true},
      {0x23F1, false},  {0x26A0, false}, {0xFE0F, false},  {0xFF01, true},    {0xFF61, false},
      {0x9FFF, true},   {0xFA6E, true},  {0x0378, false},  {0x1FAF7, false},  {0x2FFFD, true},
      {0x2FFFE, false}, {0x3FFFD, true}, {0x40000, false}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases) {
    // The cast makes the stream print a number in hex; C++20 deletes the char32_t output for
    // narrow streams.
    EXPECT_EQ(is_east_asian_wide(c.code_point), c.wide)
        << std::hex << "U+" << static_cast<std::uint32_t>(c.code_point);
  }
}

TEST(BoxTop, PutsTheTitleBetweenCornerAndRule) {
  // The title takes 22 columns and the frame 5, which leaves 41 of 68 for the rule.
  EXPECT_EQ(visible(create_box_top("PROGNOSE & ZEITFENSTER")),
            "ESC[2m┌─ PROGNOSE & ZEITFENSTER " + repeat("─", 41) + "┐ESC[0m");

  // The title's own RESET also ends the box colour, so it sets DIM again; otherwise the closing
  // bracket and the rule after it would lose the faint style.
  const std::string title = std::string("TOKEN-LEVEL [") + RED + "KRITISCH" + RESET + DIM + "]";
  EXPECT_EQ(visible(create_box_top(title)),
            "ESC[2m┌─ TOKEN-LEVEL [ESC[91mKRITISCHESC[0mESC[2m] " + repeat("─", 41) + "┐ESC[0m");

  const std::string no_data =
      std::string("TOKEN-LEVEL [") + RED + "KEINE DATEN" + RESET + DIM + "]";
  EXPECT_EQ(create_box_top(no_data),
            std::string(DIM) + "┌─ " + no_data + " " + repeat("─", 38) + "┐" + RESET);
}

// At 62 columns one piece of rule is left, at 63 none, and from 64 on each further column widens
// the line by one.
TEST(BoxTop, GrowsPastTheWidthForLongTitles) {
  const struct {
    int title_columns;
    int line_columns;
  } cases[] = {{0, 68}, {62, 68}, {63, 68}, {64, 69}, {70, 75}};
  for (const auto& c : cases) {
    const std::string line = create_box_top(std::string(c.title_columns, 'T'));
    EXPECT_EQ(get_display_width(line), c.line_columns) << c.title_columns;
  }
  // Wide characters count two columns each when filling the rule.
  EXPECT_EQ(get_display_width(create_box_top("\U0001F525 漢字")), 68);
  EXPECT_EQ(visible(create_box_top("X", 6)), "ESC[2m┌─ X ┐ESC[0m");
}

TEST(BoxMiddle, PadsContentToTheRightBorder) {
  // The fire takes 2 columns, the label 17, the number 10 and the unit 11: 40 in all, leaving 24
  // of the 64 for padding.
  const std::string burn =
      std::string("\U0001F525 Verbrauchsrate: ") + RED + "    1234.5" + RESET + " tokens/min";
  EXPECT_EQ(visible(create_box_middle(burn)),
            "ESC[2m│ESC[0m \U0001F525 Verbrauchsrate: ESC[91m    1234.5ESC[0m tokens/min" +
                std::string(24, ' ') + " ESC[2m│ESC[0m");

  const std::string live = std::string("TOKENS GEWICHTET: ") + BRIGHT_GREEN + "  12,346" + RESET +
                           " / " + "800,000" + " | RESERVE: " + GREEN + " 787,654" + RESET;
  // This content is 65 columns wide, one more than fits, so it gets no padding and its line
  // measures 69.
  const std::string timer = std::string("\u23F1  ") + CYAN + "[" + repeat("█", 20) +
                            repeat("░", 30) + "]" + RESET + " " + BRIGHT_GREEN + "  2h  5m" + RESET;
  const std::string empty_bar =
      std::string("\u274C ") + DIM + "[" + repeat("░", 50) + "]" + RESET + "  0.0%";
  const struct {
    std::string content;
    int padding;
    int line_columns;
  } cases[] = {
      {"", 64, 68},       {live, 8, 68},
      {empty_bar, 3, 68}, {std::string(64, 'x'), 0, 68},
      {timer, 0, 69},     {std::string(72, 'x'), 0, 76},
  };
  for (const auto& c : cases) {
    const std::string line = create_box_middle(c.content);
    EXPECT_EQ(visible(line), visible(std::string(DIM) + "│" + RESET + " " + c.content +
                                     std::string(c.padding, ' ') + " " + DIM + "│" + RESET));
    EXPECT_EQ(get_display_width(line), c.line_columns) << visible(c.content);
  }
}

TEST(BoxMiddle, ColoursOnlyTheBorders) {
  // The content area is 4 columns wide, so "ab" gets two spaces of padding, and the fixed space
  // before the border makes three.
  EXPECT_EQ(visible(create_box_middle("ab", 8, RED)), "ESC[91m│ESC[0m ab   ESC[91m│ESC[0m");
}

TEST(BoxBottom, DrawsTheClosingRule) {
  EXPECT_EQ(visible(create_box_bottom()), "ESC[2m└" + repeat("─", 66) + "┘ESC[0m");
  EXPECT_EQ(get_display_width(create_box_bottom()), BOX_WIDTH);
  EXPECT_EQ(visible(create_box_bottom(4, GREEN)), "ESC[92m└──┘ESC[0m");
  // Width 0 asks for minus two pieces of rule, which must come out as none, leaving just the
  // corners.
  EXPECT_EQ(visible(create_box_bottom(0)), "ESC[2m└┘ESC[0m");
}

// Spells the values out, because an expectation built from the constants themselves would not
// notice a changed one.
TEST(Ansi, SequencesHaveTheTerminalsValues) {
  const struct {
    std::string_view sequence;
    const char* text;
  } cases[] = {
      {RESET, "ESC[0m"},
      {DIM, "ESC[2m"},
      {BOLD, "ESC[1m"},
      {BLINK, "ESC[5m"},
      {RED, "ESC[91m"},
      {GREEN, "ESC[92m"},
      {YELLOW, "ESC[93m"},
      {CYAN, "ESC[96m"},
      {BRIGHT_GREEN, "ESC[1;92m"},
      {CURSOR_HOME, "ESC[H"},
      {CLEAR_SCREEN, "ESC[2J"},
      {CURSOR_HIDE, "ESC[?25l"},
      {CURSOR_SHOW, "ESC[?25h"},
      {ALT_SCREEN_ON, "ESC[?1049h"},
      {ALT_SCREEN_OFF, "ESC[?1049l"},
      {OSC8_END, "ESC]8;;ESC\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.sequence), c.text);
  EXPECT_EQ(visible(osc8_begin("https://example.org")), "ESC]8;;https://example.orgESC\\");
}

}  // namespace
}  // namespace quarsmith
