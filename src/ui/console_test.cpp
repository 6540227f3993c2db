/*
 * Checks the console's text functions and the Console class on string streams, so no terminal is
 * needed. Markup is rendered with and without colour, escaped text is rendered back to prove that
 * it survives, and the colour decision is run against fake environments. The Console tests then
 * cover centring and prompts on top of that rendering.
 */
#include "ui/console.h"

#include <gtest/gtest.h>

#include <sstream>

#include "doubles/map_environment.h"

namespace quarsmith {
namespace {

// A closing tag is written as a full reset followed by the styles still open. Closing green inside
// bold therefore gives ESC[0m and then ESC[1m, since a reset alone would lose the bold as well.
TEST(RenderMarkup, TurnsTagsIntoSgrRuns) {
  EXPECT_EQ(render_markup("[bold]Quarsmith[/bold] v2", true), "\x1b[1mQuarsmith\x1b[0m v2");
  EXPECT_EQ(render_markup("[red]Error:[/red] x", true), "\x1b[31mError:\x1b[0m x");
  // Nested styles combine; closing the inner one goes back to the outer.
  EXPECT_EQ(render_markup("[bold]a[bright_green]b[/bright_green]c[/]d", true),
            "\x1b[1ma\x1b[0m\x1b[1;92mb\x1b[0m\x1b[1mc\x1b[0md");
}

TEST(RenderMarkup, LeavesOtherBracketsAlone) {
  const struct {
    const char* markup;
    const char* plain;
  } cases[] = {
      {"[dim]TOKEN USAGE TRACKER[/dim]\n", "TOKEN USAGE TRACKER\n"},
      {"a[1].jsonl", "a[1].jsonl"},
      {"[link] [/nope] [", "[link] [/nope] ["},
      {"\\[bold]literal", "[bold]literal"},
      {"\\\\[bold]x[/bold]", "\\x"},
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"[/red]stray close", "stray close"},
  };
  // Backslashes count only in front of a style tag. Two of them before [bold] give one literal
  // backslash and a working tag, while those in C:\dir\file stay untouched.
  for (const auto& c : cases) EXPECT_EQ(render_markup(c.markup, false), c.plain) << c.markup;
  EXPECT_EQ(render_markup("a[1].jsonl", true), "a[1].jsonl");
}

TEST(EscapeMarkup, OutsideTextPrintsLiterally) {
  const std::string names[] = {"a[red]b.jsonl", "x\\[bold]y", "\\\\[dim]", "plain [1].jsonl",
                               "ends with \\"};
  for (const std::string& name : names) {
    // Rendered with colour on, so a tag that slipped through the escaping would show up as an SGR
    // sequence.
    EXPECT_EQ(render_markup(escape_markup(name), true), name) << name;
  }
}

// The control U+009B is shown as \x9b whether it arrives as the UTF-8 pair c2 9b or as a raw byte.
// The "31m" literal stands apart because its digits would otherwise be read as part of the hex
// escape.
TEST(EscapeMarkup, ControlsAndBytesThatAreNoUtf8AreShown) {
  const struct {
    std::string raw, shown, shown_as_name;
  } cases[] = {
      {"bad\x1b[2Jname\r\n", "bad\\x1b[2Jname\\x0d\n", "bad\\x1b[2Jname\\x0d\\x0a"},
      {"tab\tdel\x7f", "tab\tdel\\x7f", "tab\\x09del\\x7f"},
      {"c1\xc2\x9b"
       "x",
       "c1\\x9bx", "c1\\x9bx"},
      {"raw\x9b"
       "31m",
       "raw\\x9b31m", "raw\\x9b31m"},
      {"cut\xe2\x9c", "cut\\xe2\\x9c", "cut\\xe2\\x9c"},
      {"overlong\xc0\xaf \xed\xa0\x80", "overlong\\xc0\\xaf \\xed\\xa0\\x80",
       "overlong\\xc0\\xaf \\xed\\xa0\\x80"},
      {"Grüße ✅ 🐺 \xc2\xa0", "Grüße ✅ 🐺 \xc2\xa0", "Grüße ✅ 🐺 \xc2\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markup(c.raw), c.shown) << c.raw;
    // Shown as a name, tabs and line feeds are escaped too; a carriage return is escaped in both
    // modes.
    EXPECT_EQ(escape_markup(c.raw, LineBreaks::SHOW), c.shown_as_name) << c.raw;
  }
}

// NO_COLOR wins over FORCE_COLOR, but an empty NO_COLOR counts as not set.
TEST(ColorEnabled, FollowsEnvironmentThenTerminal) {
  EXPECT_TRUE(color_enabled(MapEnvironment{}, true));
  EXPECT_FALSE(color_enabled(MapEnvironment{}, false));
  EXPECT_FALSE(color_enabled(MapEnvironment({{"NO_COLOR", "1"}, {"FORCE_COLOR", "1"}}), true));
  EXPECT_TRUE(color_enabled(MapEnvironment({{"NO_COLOR", ""}}), true));
  EXPECT_TRUE(color_enabled(MapEnvironment({{"FORCE_COLOR", "1"}}), false));
  EXPECT_FALSE(color_enabled(MapEnvironment({{"TERM", "dumb"}}), true));
}

// By common convention FORCE_COLOR 0 and false ask for no colour, even on a
// terminal; any other value forces it.
TEST(ColorEnabled, ForceColorZeroOrFalseMeansNoColour) {
  const struct {
    std::string value;
    bool on_terminal;
    bool on_pipe;
  } cases[] = {
      {"0", false, false},     {"false", false, false}, {"FALSE", false, false},
      {"False", false, false}, {"1", true, true},       {"true", true, true},
      {"2", true, true},       {"", true, false},
  };
  for (const auto& c : cases) {
    const MapEnvironment env({{"FORCE_COLOR", c.value}});
    EXPECT_EQ(color_enabled(env, true), c.on_terminal) << "FORCE_COLOR=" << c.value;
    EXPECT_EQ(color_enabled(env, false), c.on_pipe) << "FORCE_COLOR=" << c.value;
  }
}

TEST(Console, CentresEveryLineByDisplayWidth) {
  std::ostringstream out;
  std::istringstream in;
  Console console(out, in, false);
  // The wolf takes two columns, so "Lade 🐺" is 7 wide and the 3 spare columns give one leading
  // space, rounded down. The empty line gets no padding.
  console.print_centered("\n[dim]Lade 🐺[/dim]\nabcdefghij", 10);
  EXPECT_EQ(out.str(), "\n Lade 🐺\nabcdefghij\n");
}

TEST(Console, PromptReadsOneLineAndReportsEndOfInput) {
  std::ostringstream out;
  // The first answer loses its "\r\n" but keeps its spaces. The last line has no line end and is
  // still an answer; only the read after it throws, once its prompt is out.
  std::istringstream in(" 2 \r\nnext");
  Console console(out, in, false);
  EXPECT_EQ(console.input("[bright_green]Wähle 1-3:[/bright_green] "), " 2 ");
  EXPECT_EQ(console.input(""), "next");
  EXPECT_THROW(console.input("again: "), EndOfInput);
  EXPECT_EQ(out.str(), "Wähle 1-3: again: ");
}

}  // namespace
}  // namespace quarsmith
