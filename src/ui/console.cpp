/*
 * Turns a small bracket markup into terminal text and does the printing, prompting and exception
 * reports of a console. render_markup gathers text into runs and wraps each in one SGR sequence
 * made from the tags open at that moment; the print methods reach it through render. escape_markup
 * is its counterpart: text from elsewhere must pass through it before it is put into markup. Both
 * ask tag_length what a tag is, so they agree on what needs escaping.
 */
#include "ui/console.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <typeinfo>
#include <vector>

#include "ui/ansi.h"
#include "ui/box_helper.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

// Emitted in this order when several styles are open, so "bold green" always
// comes out the same way. What each stands for is the theme's (theme.h).
constexpr std::array<std::string_view, 5> kTags{"bold", "dim", "red", "yellow", "bright_green"};

bool is_tag(std::string_view name) {
  return std::find(kTags.begin(), kTags.end(), name) != kTags.end();
}

// Length of the style tag that starts at `pos` ("[bold]", "[/bold]" or "[/]"),
// or 0 when no style tag starts there.
std::size_t tag_length(std::string_view text, std::size_t pos) {
  // `pos` must lie inside `text`, which is why callers test their index first.
  if (text[pos] != '[') return 0;
  const std::size_t close = text.find(']', pos);
  if (close == std::string_view::npos) return 0;
  std::string_view name = text.substr(pos + 1, close - pos - 1);
  if (name == "/") return close - pos + 1;
  if (!name.empty() && name[0] == '/') name.remove_prefix(1);
  // Unknown names give 0, so "[KRITISCH]" and "[]" stay ordinary text.
  return is_tag(name) ? close - pos + 1 : 0;
}

// Walks kTags instead of `open`, so a tag opened twice gives its parameters once.
std::string sgr_for(const std::vector<std::string_view>& open, Theme theme) {
  std::string params;
  for (const std::string_view tag : kTags) {
    if (std::find(open.begin(), open.end(), tag) == open.end()) continue;
    if (!params.empty()) params += ';';
    params += markup_parameters(theme, tag);
  }
  return params.empty() ? std::string() : std::string(CSI) + params + "m";
}

// An empty name closes the latest tag. A given name closes its innermost occurrence and leaves
// later tags open: after "[bold][red][/bold]" red remains. A close without a match does nothing.
void close_tag(std::vector<std::string_view>& open, std::string_view name) {
  if (name.empty()) {
    if (!open.empty()) open.pop_back();
    return;
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (*it == name) {
      // base() points one element past the one a reverse iterator refers to; stepping once more
      // first makes it point at the match itself.
      open.erase(std::next(it).base());
      return;
    }
  }
}

std::string demangled_type(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle returns a malloc buffer, so it is released with std::free. If it fails, the
  // mangled name is used.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : mangled;
}

}  // namespace

std::string render_markup(std::string_view markup, bool color, Theme theme) {
  std::string out;
  std::string run;  // text of the current style run
  std::vector<std::string_view> open;
  const auto flush = [&] {
    if (run.empty()) return;
    const std::string sgr = color ? sgr_for(open, theme) : std::string();
    out += sgr;
    out += run;
    // RESET ends every style at once, so each run states its full set again.
    if (!sgr.empty()) out += RESET;
    run.clear();
  };

  for (std::size_t pos = 0; pos < markup.size();) {
    if (markup[pos] == '\\') {
      // A run of backslashes before a style tag: pairs stand for one backslash
      // each, an odd one makes the tag literal.
      std::size_t end = pos;
      while (end < markup.size() && markup[end] == '\\') ++end;
      const std::size_t count = end - pos;
      if (end < markup.size() && tag_length(markup, end) > 0) {
        // Two backslashes before "[bold]" print one and the tag works; three print one and
        // "[bold]" appears as text.
        run.append(count / 2, '\\');
        if (count % 2 == 1) {
          const std::size_t length = tag_length(markup, end);
          run.append(markup.substr(end, length));
          pos = end + length;
          continue;
        }
        pos = end;
        continue;
      }
      run.append(markup.substr(pos, count));
      pos = end;
      continue;
    }
    const std::size_t length = tag_length(markup, pos);
    if (length == 0) {
      run += markup[pos++];
      continue;
    }
    // The pending text belongs to the styles open so far, so it must go out before `open` changes.
    flush();
    std::string_view name = markup.substr(pos + 1, length - 2);
    if (name[0] == '/') {
      close_tag(open, name.substr(1));
    } else {
      open.push_back(name);
    }
    pos += length;
  }
  flush();
  return out;
}

std::string escape_markup(std::string_view raw, LineBreaks line_breaks) {
  // Shown control characters end in hex digits, never in a backslash, so
  // they cannot join a tag escape below.
  const std::string text = show_control_characters(raw, line_breaks);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] == '\\' || text[pos] == '[') {
      // Escape a backslash run only where it stands before a style tag.
      std::size_t end = pos;
      while (end < text.size() && text[end] == '\\') ++end;
      if (end < text.size() && tag_length(text, end) > 0) {
        const std::size_t count = end - pos;
        // render_markup halves the run and reads an odd one as a literal tag, so n backslashes
        // become 2n + 1: none becomes one, one becomes three.
        out.append(count * 2 + 1, '\\');
        const std::size_t length = tag_length(text, end);
        out.append(text.substr(end, length));
        // Stops on the tag's last character because the loop's own ++pos steps past it.
        pos = end + length - 1;
        continue;
      }
    }
    out += text[pos];
  }
  return out;
}

// The order is the rule: refusal beats forcing, and forcing beats both a dumb terminal and
// redirected output.
bool color_enabled(const Environment& env, bool is_terminal) {
  if (color_refused(env)) return false;
  if (color_forced(env)) return true;
  if (env.get("TERM") == "dumb") return false;
  return is_terminal;
}

std::string Console::render(std::string_view markup) const {
  return render_markup(markup, color_, theme_);
}

void Console::print(std::string_view markup) {
  out_ << render(markup) << '\n';
  out_.flush();
}

void Console::print_inline(std::string_view markup) {
  out_ << render(markup);
  out_.flush();
}

std::string Console::input(std::string_view prompt) {
  print_inline(prompt);
  std::string line;
  // getline fails only when nothing was left to read; a last line without a line end is still
  // returned.
  if (!std::getline(in_, line)) throw EndOfInput();
  // A CR LF line end is one line end, not an answer ending in CR.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Console::print_centered(std::string_view markup, int width) {
  const std::string rendered = render(markup);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = rendered.find('\n', start);
    const std::string_view line =
        std::string_view(rendered).substr(start, end == std::string::npos ? end : end - start);
    // Measured after rendering, so colours take no columns. An odd column stays on the right: 5
    // free give 2 spaces. Lines wider than `width` make this negative and get none.
    const int free = width - get_display_width(line);
    if (!line.empty() && free > 1) out.append(static_cast<std::size_t>(free / 2), ' ');
    out += line;
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  out_ << out << '\n';
  out_.flush();
}

void Console::clear() {
  if (!terminal_) return;
  // Clearing leaves the cursor where it is, so it has to be moved home as well.
  out_ << CLEAR_SCREEN << CURSOR_HOME;
  out_.flush();
}

void Console::print_exception(const std::exception& error) {
  print(fmt::format("[red]Traceback:[/red] {}: {}", escape_markup(demangled_type(error)),
                    escape_markup(error.what())));
  try {
    // Throws only if `error` carries a nested exception, so the recursion prints the outermost
    // error first and ends at the innermost. A nested object not derived from std::exception ends
    // the chain silently.
    std::rethrow_if_nested(error);
  } catch (const std::exception& nested) {
    print("[dim]caused by[/dim]");
    print_exception(nested);
  } catch (...) {
  }
}

Console create_plain_console(const Environment& env, ConsoleStream stream) {
  const bool to_error = stream == ConsoleStream::STDERR;
  // Tests the chosen stream itself, so redirecting stdout does not take the colour from a console
  // on stderr.
  const bool terminal = isatty(to_error ? STDERR_FILENO : STDOUT_FILENO) == 1;
  return Console(to_error ? std::cerr : std::cout, std::cin, color_enabled(env, terminal),
                 terminal);
}

}  // namespace quarsmith
