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

TEST(Theme, MapsEveryRoleOfTheScreen) {
  const struct {
    const char* name;
    const char* Palette::*role;
    std::string_view cyberpunk;
    std::string_view matrix;
    std::string_view minimal;
  } cases[] = {
      {"reset", &Palette::reset, RESET, RESET, RESET},
      {"dim", &Palette::dim, DIM, DIM_GREEN, DIM},
      {"bold", &Palette::bold, BOLD, BOLD, BOLD},
      {"blink", &Palette::blink, BLINK, BLINK, BLINK},
      {"text", &Palette::text, GREEN, PLAIN_GREEN, ""},
      {"highlight", &Palette::highlight, BRIGHT_GREEN, BRIGHT_GREEN, BOLD},
      {"warning", &Palette::warning, YELLOW, GREEN, ""},
      {"alert", &Palette::alert, RED, BRIGHT_GREEN, BOLD},
      {"value", &Palette::value, CYAN, GREEN, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(palette(Theme::CYBERPUNK).*c.role, c.cyberpunk) << c.name;
    EXPECT_EQ(palette(Theme::MATRIX).*c.role, c.matrix) << c.name;
    EXPECT_EQ(palette(Theme::MINIMAL).*c.role, c.minimal) << c.name;
    for (const int parameter : sgr_parameters(palette(Theme::MATRIX).*c.role)) {
      if (is_colour(parameter)) {
        EXPECT_TRUE(parameter == 32 || parameter == 92) << c.name;
      }
    }
    for (const int parameter : sgr_parameters(palette(Theme::MINIMAL).*c.role)) {
      EXPECT_FALSE(is_colour(parameter)) << c.name;
    }
  }
}

// The bands of the usage bar and of the countdown must stay apart once the
// colours are gone.
TEST(Theme, BandsStayDistinguishable) {
  for (const Theme theme : {Theme::MATRIX, Theme::MINIMAL}) {
    const Palette& p = palette(theme);
    EXPECT_NE(std::string_view(p.alert), p.text) << to_string(theme);
    EXPECT_NE(std::string(p.alert) + p.blink, p.alert) << to_string(theme);
  }
  const Palette& matrix = palette(Theme::MATRIX);
  EXPECT_NE(std::string_view(matrix.warning), matrix.text);
  EXPECT_NE(std::string_view(matrix.warning), matrix.alert);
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
