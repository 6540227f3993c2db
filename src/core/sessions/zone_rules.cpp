#include "core/sessions/zone_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace quarsmith {

namespace {

// The library's bounds of time: the first day of year -32767 and the last
// day of year 32767 (its start), in seconds since 1970.
constexpr std::int64_t kFirstSecond = -1096193779200;
constexpr std::int64_t kLastSecond = 971890876800;

// Reads the big-endian fields of a zone file and fails on a short one.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

  std::int64_t integer(std::size_t width) {
    need(width);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value = value << 8 | static_cast<unsigned char>(bytes_[offset_ + i]);
    }
    offset_ += width;
    // Sign-extend the field's width.
    const unsigned shift = static_cast<unsigned>(64 - 8 * width);
    return static_cast<std::int64_t>(value << shift) >> shift;
  }
  std::string_view text(std::size_t size) {
    need(size);
    const std::string_view part = bytes_.substr(offset_, size);
    offset_ += size;
    return part;
  }
  void skip(std::size_t size) { text(size); }

 private:
  void need(std::size_t size) const {
    if (bytes_.size() - offset_ < size) throw std::runtime_error("zone file ends early");
  }

  std::string_view bytes_;
  std::size_t offset_ = 0;
};

struct Counts {
  std::size_t utc_flags, standard_flags, leaps, changes, types, chars;
};

// The header: magic, version, reserved bytes and the six counts.
Counts header(FieldReader& in, char& version) {
  if (in.text(4) != "TZif") throw std::runtime_error("not a zone file");
  version = in.text(1)[0];
  in.skip(15);
  Counts counts{};
  for (std::size_t* count : {&counts.utc_flags, &counts.standard_flags, &counts.leaps,
                             &counts.changes, &counts.types, &counts.chars}) {
    const std::int64_t value = in.integer(4);
    if (value < 0) throw std::runtime_error("zone file with a negative count");
    *count = static_cast<std::size_t>(value);
  }
  if (counts.types == 0) throw std::runtime_error("zone file without local time types");
  return counts;
}

struct TimeType {
  std::int64_t offset;
  bool daylight;
  std::string abbreviation;
};

bool same_type(const TimeType& a, const TimeType& b) {
  return a.offset == b.offset && a.daylight == b.daylight && a.abbreviation == b.abbreviation;
}

}  // namespace

ZoneRules ZoneRules::parse(std::string_view name, std::string_view bytes) {
  FieldReader in(bytes);
  char version = 0;
  Counts counts = header(in, version);
  std::size_t time_width = 4;
  if (version != '\0') {
    // The 64-bit data follows the 32-bit data and a second header.
    in.skip(counts.changes * 5 + counts.types * 6 + counts.chars + counts.leaps * 8 +
            counts.standard_flags + counts.utc_flags);
    counts = header(in, version);
    time_width = 8;
  }
  if (counts.leaps != 0) throw std::runtime_error("zone file with leap seconds");
  std::vector<std::int64_t> times(counts.changes);
  for (std::int64_t& time : times) time = in.integer(time_width);
  std::vector<std::size_t> indices(counts.changes);
  for (std::size_t& index : indices) {
    index = static_cast<std::size_t>(in.integer(1)) & 0xff;
    if (index >= counts.types) throw std::runtime_error("zone file with a bad type index");
  }
  struct RawType {
    std::int64_t offset;
    bool daylight;
    std::size_t abbreviation;
  };
  std::vector<RawType> raw(counts.types);
  for (RawType& type : raw) {
    type.offset = in.integer(4);
    type.daylight = in.integer(1) != 0;
    type.abbreviation = static_cast<std::size_t>(in.integer(1)) & 0xff;
  }
  const std::string_view chars = in.text(counts.chars);
  std::vector<TimeType> types;
  types.reserve(raw.size());
  for (const RawType& type : raw) {
    if (type.abbreviation >= chars.size() && !chars.empty())
      throw std::runtime_error("zone file with a bad abbreviation");
    const std::string_view rest = chars.substr(std::min(type.abbreviation, chars.size()));
    types.push_back({type.offset, type.daylight, std::string(rest.substr(0, rest.find('\0')))});
  }

  // As the library does: all time before the first change (or before the
  // library's first second) in the first standard time, and changes that
  // keep offset, daylight flag and abbreviation dropped.
  struct Step {
    std::int64_t at;
    const TimeType* type;
  };
  std::vector<Step> steps;
  steps.reserve(times.size() + 1);
  if (times.empty() || times.front() != kFirstSecond) {
    const auto standard =
        std::find_if(types.begin(), types.end(), [](const TimeType& t) { return !t.daylight; });
    steps.push_back({kFirstSecond, standard != types.end() ? &*standard : &types.front()});
  }
  for (std::size_t i = 0; i < times.size(); ++i) steps.push_back({times[i], &types[indices[i]]});
  ZoneRules rules;
  rules.name_ = std::string(name);
  const TimeType* kept = nullptr;
  for (const Step& step : steps) {
    if (kept != nullptr && same_type(*step.type, *kept)) continue;
    rules.changes_.push_back({step.at, step.type->offset});
    kept = step.type;
  }
  return rules;
}

ZoneRules ZoneRules::load(std::string_view name, const std::filesystem::path& dir) {
  const std::filesystem::path relative(name);
  const bool plain = !name.empty() && relative.is_relative() &&
                     std::none_of(relative.begin(), relative.end(),
                                  [](const std::filesystem::path& part) { return part == ".."; });
  if (!plain) throw std::runtime_error(fmt::format("not a zone name: {}", name));
  const std::filesystem::path file = dir / relative;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to open " + file.string());
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("Unable to read " + file.string());
  return parse(name, bytes);
}

ZonePeriod ZoneRules::period_at(UtcTime time) const {
  const std::int64_t second =
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  // The last change at or before `second`; before them all, the first.
  auto next = std::upper_bound(changes_.begin(), changes_.end(), second,
                               [](std::int64_t s, const Change& c) { return s < c.at; });
  const auto current = next == changes_.begin() ? next : std::prev(next);
  if (next == changes_.begin()) ++next;
  const std::int64_t begin = current->at;
  const std::int64_t end = next == changes_.end() ? kLastSecond : next->at;
  return {UtcTime{std::chrono::seconds{begin}}, UtcTime{std::chrono::seconds{end}},
          std::chrono::seconds{current->offset}};
}

}  // namespace quarsmith
