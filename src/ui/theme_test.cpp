/*
 * Tests the theme tables, the rewriting of a composed screen, the console's markup tags, and the
 * choice of theme from a setting or the environment. Expected sequences are mostly built from the
 * constants of ansi.h, while the markup test spells out its escape codes. Two helpers split
 * sequences into numbers and pick out the colours, so the palette rules (only greens in matrix, no
 * colour in minimal) are checked apart from the exact table entries.
 */
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "doubles/map_environment.h"
#include "ui/ansi.h"
#include "ui/console.h"

namespace quarsmith {
namespace {

// The parameters of every SGR sequence in `text`, one number each.
std::vector<int> sgr_parameters(std::string_view text) {
  // Expects nothing but SGR sequences after each ESC and "[": std::stoi throws on an empty or
  // non-numeric parameter. Text without a sequence gives an empty list, which is how styles that
  // minimal drops pass the colour loops.
  std::vector<int> out;
  for (std::size_t pos = text.find("\x1b["); pos != std::string_view::npos;
       pos = text.find("\x1b[", pos + 1)) {
    const std::size_t end = text.find('m', pos);
    std::string params(text.substr(pos + 2, end - pos - 2));
    // The added semicolon ends the last parameter like the others, so "2;32" becomes "2;32;" and
    // yields 2 and 32.
    params += ';';
    for (std::size_t from = 0, semi; (semi = params.find(';', from)) != std::string::npos;
         from = semi + 1) {
      out.push_back(std::stoi(params.substr(from, semi - from)));
    }
  }
  return out;
}

bool is_colour(int parameter) {
  // Covers normal and bright foregrounds and backgrounds; bold (1), dim (2) and blink (5) fall
  // outside, so minimal may use them.
  return (parameter >= 30 && parameter <= 49) || (parameter >= 90 && parameter <= 107);
}

TEST(Theme, MapsEveryStyleOfTheScreen) {
  // Each row holds the composed style, then what matrix and minimal write for it. Cyberpunk needs
  // no column because it must return the style itself.
  const struct {
    const char* name;
    std::string_view style;
    std::string_view matrix;
    std::string_view minimal;
  } cases[] = {
      {"RESET", RESET, RESET, RESET},    {"DIM", DIM, DIM_GREEN, DIM},
      {"BOLD", BOLD, BOLD, BOLD},        {"BLINK", BLINK, BLINK, BLINK},
      {"GREEN", GREEN, PLAIN_GREEN, ""}, {"BRIGHT_GREEN", BRIGHT_GREEN, BRIGHT_GREEN, BOLD},
      {"YELLOW", YELLOW, GREEN, ""},     {"RED", RED, BRIGHT_GREEN, BOLD},
      {"CYAN", CYAN, GREEN, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(themed_sgr(Theme::CYBERPUNK, c.style), c.style) << c.name;
    EXPECT_EQ(themed_sgr(Theme::MATRIX, c.style), c.matrix) << c.name;
    EXPECT_EQ(themed_sgr(Theme::MINIMAL, c.style), c.minimal) << c.name;
    for (const int parameter : sgr_parameters(themed_sgr(Theme::MATRIX, c.style))) {
      if (is_colour(parameter)) {
        // 32 is normal green and 92 bright green, the only colours matrix may use.
        EXPECT_TRUE(parameter == 32 || parameter == 92) << c.name;
      }
    }
    for (const int parameter : sgr_parameters(themed_sgr(Theme::MINIMAL, c.style))) {
      EXPECT_FALSE(is_colour(parameter)) << c.name;
    }
  }
}

// The bands of the usage bar and of the countdown must stay apart once the
// colours are gone.
TEST(Theme, BandsStayDistinguishable) {
  for (const Theme theme : {Theme::MATRIX, Theme::MINIMAL}) {
    EXPECT_NE(themed_sgr(theme, RED), themed_sgr(theme, GREEN)) << to_string(theme);
    // Blink is kept by both themes, so blinking red still differs from steady red after the
    // colours are replaced.
    EXPECT_NE(apply_theme(std::string(RED) + BLINK, theme), themed_sgr(theme, RED));
  }
  // Checked for matrix only: minimal writes nothing for both yellow and green, so those two bands
  // look alike there.
  EXPECT_NE(themed_sgr(Theme::MATRIX, YELLOW), themed_sgr(Theme::MATRIX, GREEN));
  EXPECT_NE(themed_sgr(Theme::MATRIX, YELLOW), themed_sgr(Theme::MATRIX, RED));
}

TEST(Theme, ApplyReplacesStylesAndKeepsEverythingElse) {
  // Mixes styles with escapes that must survive: a hyperlink, a cursor sequence ending in "l", and
  // an unfinished ESC "[" directly before RED. The last one shows that scanning resumes right
  // after the failed escape, so RED is still found and replaced.
  const std::string screen = std::string(GREEN) + "║ " + osc8_begin("https://q.io") + BRIGHT_GREEN +
                             "q.io" + RESET + OSC8_END + " \x1b[?25l x\x1b[" + RED + "!" + RESET;
  EXPECT_EQ(apply_theme(screen, Theme::CYBERPUNK), screen);
  EXPECT_EQ(apply_theme(screen, Theme::MATRIX),
            std::string(PLAIN_GREEN) + "║ " + osc8_begin("https://q.io") + BRIGHT_GREEN + "q.io" +
                RESET + OSC8_END + " \x1b[?25l x\x1b[" + BRIGHT_GREEN + "!" + RESET);
  EXPECT_EQ(apply_theme(screen, Theme::MINIMAL), "║ " + osc8_begin("https://q.io") + BOLD + "q.io" +
                                                     RESET + OSC8_END + " \x1b[?25l x\x1b[" + BOLD +
                                                     "!" + RESET);
  // A lone ESC at the very end has nothing after it to inspect and must be kept.
  EXPECT_EQ(apply_theme("ends in \x1b", Theme::MINIMAL), "ends in \x1b");
}

TEST(Theme, MarkupTagsFollowTheTheme) {
  const std::string markup = "[bright_green]🐺 Danke[/bright_green] [dim]Besuche[/dim] [red]x[/red]";
  EXPECT_EQ(render_markup(markup, true, Theme::MATRIX),
            "\x1b[92m🐺 Danke\x1b[0m \x1b[2;32mBesuche\x1b[0m \x1b[1;92mx\x1b[0m");
  EXPECT_EQ(render_markup(markup, true, Theme::MINIMAL),
            "\x1b[1m🐺 Danke\x1b[0m \x1b[2mBesuche\x1b[0m \x1b[1mx\x1b[0m");
  // With colour off the tags are removed and no escape is written, whatever the theme.
  EXPECT_EQ(render_markup(markup, false, Theme::MATRIX), "🐺 Danke Besuche x");
  for (const std::string_view tag : {"bold", "dim", "red", "yellow", "bright_green"}) {
    // The bare parameters are wrapped into a full sequence so that sgr_parameters can read them. A
    // tag missing from the table would give an empty parameter and make std::stoi throw.
    for (const int parameter :
         sgr_parameters("\x1b[" + std::string(markup_parameters(Theme::MATRIX, tag)) + "m")) {
      if (is_colour(parameter)) {
        EXPECT_TRUE(parameter == 32 || parameter == 92) << tag;
      }
    }
    for (const int parameter :
         sgr_parameters("\x1b[" + std::string(markup_parameters(Theme::MINIMAL, tag)) + "m")) {
      EXPECT_FALSE(is_colour(parameter)) << tag;
    }
  }
}

TEST(Theme, SettingNamesOneThemeExactly) {
  EXPECT_EQ(theme_setting(std::string("cyberpunk")), Theme::CYBERPUNK);
  EXPECT_EQ(theme_setting(std::string("matrix")), Theme::MATRIX);
  EXPECT_EQ(theme_setting(std::string("minimal")), Theme::MINIMAL);
  // Matching is case-sensitive, and an empty string, a number or a default-constructed value is
  // rejected too.
  for (const ConfigValue& value : {ConfigValue{std::string("Matrix")}, ConfigValue{std::string("")},
                                   ConfigValue{std::int64_t{1}}, ConfigValue{}}) {
    EXPECT_THROW(theme_setting(value), std::runtime_error) << to_toml_text(value);
  }
  try {
    theme_setting(std::string("neon"));
  } catch (const std::runtime_error& error) {
    // The rejected value appears as TOML text, hence the quotes around neon.
    EXPECT_STREQ(error.what(), "Setting theme must be cyberpunk, matrix or minimal, not \"neon\"");
  }
}

TEST(Theme, NoColorWinsOverEveryTheme) {
  for (const Theme theme : {Theme::CYBERPUNK, Theme::MATRIX, Theme::MINIMAL}) {
    EXPECT_EQ(screen_theme(theme, MapEnvironment{{"NO_COLOR", "1"}}), Theme::MINIMAL);
    // An empty NO_COLOR counts as unset, so the chosen theme stays.
    EXPECT_EQ(screen_theme(theme, MapEnvironment{{"NO_COLOR", ""}}), theme);
    EXPECT_EQ(screen_theme(theme, MapEnvironment{}), theme);
    EXPECT_EQ(screen_theme(theme, MapEnvironment{{"FORCE_COLOR", "0"}}), Theme::MINIMAL);
    EXPECT_EQ(screen_theme(theme, MapEnvironment{{"FORCE_COLOR", "false"}}), Theme::MINIMAL);
    // Forcing colour does not change the theme: minimal stays minimal.
    EXPECT_EQ(screen_theme(theme, MapEnvironment{{"FORCE_COLOR", "1"}}), theme);
  }
}

}  // namespace
}  // namespace quarsmith
