#include "utils/paths.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

#include "utils/log_scan.h"
#include "utils/text.h"

namespace quarsmith {

namespace fs = std::filesystem;

FileIdentity identity_of_descriptor(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) throw std::system_error(errno, std::generic_category());
  return identity_of_status(status);
}

std::optional<FileIdentity> identity_of_path(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_of_status(status);
}

bool FileTime::before(UtcTime time) const {
  using namespace std::chrono;
  // Rounding down keeps the fraction at zero or above before 1970 too, in the form file times
  // have: half a second before the epoch becomes second -1 and 500,000,000 ns. The largest
  // fraction, 999,999,000 ns, fits in 32 bits.
  const auto whole = floor<std::chrono::seconds>(time);
  const auto micros = duration_cast<Microseconds>(time - whole).count();
  const FileTime bound{whole.time_since_epoch().count(), static_cast<std::int32_t>(micros * 1000)};
  return *this < bound;
}

OsFamily current_os_family() {
#if defined(_WIN32)
  return OsFamily::WINDOWS;
#elif defined(__APPLE__)
  return OsFamily::MACOS;
#elif defined(__linux__)
  return OsFamily::LINUX;
#else
  return OsFamily::OTHER;
#endif
}

// HOME wins when it is set and not empty; otherwise the user database is asked, and without an
// answer there the function throws.
fs::path home_directory(const Environment& env) {
  if (const auto home = env.get("HOME"); home && !home->empty()) return *home;
  std::vector<char> buffer(16384);
  struct passwd record {};
  struct passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, which only the null result tells. pw_dir
  // points into `buffer`, so the path has to be built before the buffer is released.
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return result->pw_dir;
  }
  throw std::runtime_error("Could not determine home directory.");
}

std::optional<fs::path> absolute_variable(const Environment& env, std::string_view name) {
  const std::optional<std::string> value = env.get(name);
  if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

fs::path quarsmith_config_dir_for(const Environment& env, OsFamily os) {
  fs::path base;
  switch (os) {
    case OsFamily::LINUX:
      if (const auto xdg = absolute_variable(env, "XDG_CONFIG_HOME")) {
        base = *xdg;
      } else {
        base = home_directory(env) / ".config";
      }
      break;
    case OsFamily::MACOS:
      base = home_directory(env) / "Library" / "Preferences";
      break;
    case OsFamily::WINDOWS:
      if (const auto appdata = absolute_variable(env, "APPDATA")) {
        base = *appdata;
      } else {
        base = home_directory(env) / "AppData" / "Roaming";
      }
      break;
    case OsFamily::OTHER:
      base = home_directory(env) / ".config";
      break;
  }
  return base / "quarsmith-monitor";
}

fs::path get_quarsmith_config_dir(const Environment& env, OsFamily os) {
  fs::path directory = quarsmith_config_dir_for(env, os);
  ensure_directory_exists(directory);
  return directory;
}

void ensure_directory_exists(const fs::path& path) {
  fs::create_directories(path);
  // create_directories accepts an existing non-directory silently on some
  // library versions; a file in the way must be an error.
  if (!fs::is_directory(path)) {
    throw fs::filesystem_error("cannot create directory", path,
                               std::make_error_code(std::errc::file_exists));
  }
}

// Looks at the last dot only and minds upper and lower case: "a.b.jsonl" passes, "a.jsonl.bak" and
// "a.JSONL" do not. A name that is nothing but ".jsonl" counts as a hidden file without a suffix.
bool has_jsonl_suffix(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  return name.substr(dot) == ".jsonl";
}

}  // namespace quarsmith
