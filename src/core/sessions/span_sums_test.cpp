#include "core/sessions/span_sums.h"

#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <random>

#include "core/sessions/report.h"
#include "doubles/database_zone.h"

namespace quarsmith {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Lines of random responses over a few weeks: streaming lines of one
// response minutes apart, lines without ids, logged costs, placeholders,
// known and unknown models with their modifiers, two machines, projects
// named by the line or only by the log folder.
class RandomLines {
 public:
  explicit RandomLines(unsigned seed) : random_(seed) {}

  std::vector<ResponseLine> make(UtcTime start, int responses) {
    static const std::array<std::string_view, 5> kModels = {
        "claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929", "claude-haiku-4-5-20251001",
        "claude-3-5-haiku-20241022", "gpt-5"};
    static const std::array<std::string_view, 3> kFolders = {"-src-app", "-src-lib", "-tmp"};
    static const std::array<std::string_view, 2> kMachines = {"desk", "laptop"};
    for (int r = 0; r < responses; ++r) {
      const UtcTime first = start + seconds(pick(86400UL * 21));
      const std::string_view model = kModels[pick(kModels.size())];
      ResponseDetails base;
      if (pick(10) != 0) base.response_key = key(r);
      base.model_name = text(model);
      if (pick(3) != 0) base.cwd = text(fmt::format("/home/dev/p{}", pick(3)));
      base.fast_speed = pick(8) == 0;
      base.us_inference = pick(8) == 0;
      const std::string_view folder = kFolders[pick(kFolders.size())];
      const std::string_view machine = kMachines[pick(kMachines.size())];
      const bool logged = pick(6) == 0;
      const bool placeholder = pick(25) == 0;
      const std::size_t count = 1 + pick(3);
      for (std::size_t i = 0; i < count; ++i) {
        UsageEntry entry;
        entry.timestamp = Instant::from_utc(first + seconds(pick(600)));
        entry.model = ModelType::from_string(std::string(model));
        entry.tokens = {
            static_cast<std::int64_t>(pick(5000)), static_cast<std::int64_t>(pick(3000)),
            static_cast<std::int64_t>(pick(200000)), static_cast<std::int64_t>(pick(20000))};
        if (logged) entry.cost_usd = static_cast<double>(pick(100000)) / 7919.0;
        ResponseDetails details = base;
        details.cache_write_1h_tokens = static_cast<std::int64_t>(pick(30000));
        if (placeholder) {
          details.model_name = text("<synthetic>");
          entry.tokens = {};
        }
        entries_.push_back(entry);
        details_.push_back(details);
        lines_.push_back({&entries_.back(), &details_.back(), folder, machine});
      }
    }
    return lines_;
  }

 private:
  std::size_t pick(std::size_t below) { return random_() % below; }
  SharedText text(std::string_view value) {
    return std::make_shared<const std::string>(std::string(value));
  }
  static std::array<std::uint8_t, 16> key(int response) {
    std::array<std::uint8_t, 16> key{};
    for (std::size_t i = 0; i < 4; ++i) key[i] = static_cast<std::uint8_t>(response >> (8 * i));
    key[15] = 1;
    return key;
  }

  std::mt19937 random_;
  std::deque<UsageEntry> entries_;
  std::deque<ResponseDetails> details_;
  std::vector<ResponseLine> lines_;
};

std::string figures_text(const UsageFigures& f) {
  return fmt::format("{} {} {} {} {} {} {} [{}]", f.responses, f.tokens.input_tokens,
                     f.tokens.output_tokens, f.tokens.cache_read_tokens,
                     f.tokens.cache_write_tokens, f.cost_units, f.weighted_fifths,
                     fmt::join(f.models, ","));
}

// Every figure of a report, so that two reports compare as texts.
std::string report_text(const Report& report) {
  std::string text = fmt::format("unpriced {} totals {}\n", report.unpriced_responses,
                                 figures_text(report.totals));
  for (const ReportRow& row : report.rows) {
    text += fmt::format("{}: {}\n", row.period, figures_text(row.figures));
    for (const ModelFigures& model : row.by_model) {
      text += fmt::format("  {}: {}\n", model.model, figures_text(model.figures));
    }
    for (const ProjectFigures& project : row.by_project) {
      text += fmt::format("  {}: {}\n", project.project, figures_text(project.figures));
      for (const ModelFigures& model : project.by_model) {
        text += fmt::format("    {}: {}\n", model.model, figures_text(model.figures));
      }
    }
  }
  return text;
}

TEST(SpanSums, ReportFromSumsOfThePastEqualsTheReportFromEveryLine) {
  const UtcTime start = UtcTime(std::chrono::sys_days(std::chrono::year(2025) / 10 / 20));
  RandomLines random(31);
  const std::vector<ResponseLine> lines = random.make(start, 3000);
  const PriceTable prices;
  struct Breakdown {
    bool by_model, by_project, by_machine;
  };
  const Breakdown breakdowns[] = {{false, false, false}, {true, false, false}, {false, true, false},
                                  {true, true, false},   {false, false, true}, {true, false, true}};
  const std::optional<std::chrono::local_days> no_day;
  const DayRange ranges[] = {
      {no_day, no_day},
      {parse_day("2025-10-27"), no_day},
      {no_day, parse_day("2025-11-03")},
      {parse_day("2025-10-26"), parse_day("2025-10-26")},  // Berlin's clocks go back
  };
  std::mt19937 cuts(7);
  for (const char* name :
       {"UTC", "Europe/Berlin", "Asia/Kolkata", "Asia/Kathmandu", "America/St_Johns"}) {
    const DatabaseZone zone(*date::locate_zone(name));
    for (const CalendarPeriod period :
         {CalendarPeriod::DAY, CalendarPeriod::ISO_WEEK, CalendarPeriod::MONTH}) {
      // The summed past ends with some local day within the weeks.
      const std::optional<std::vector<TimeSpan>> spans =
          local_day_spans(zone, start, start + seconds(cuts() % (86400UL * 21)));
      ASSERT_TRUE(spans && !spans->empty()) << name;
      const std::vector<SpanSum> sums = span_sums(lines, *spans);
      for (const Breakdown& b : breakdowns) {
        for (const DayRange& range : ranges) {
          ReportInput rows{lines, &prices, "/home/dev", b.by_model, b.by_project, b.by_machine};
          ReportInput summed = rows;
          summed.sums = sums;
          summed.lines_from = spans->back().to;
          EXPECT_EQ(report_text(calendar_report(summed, period, range, zone)),
                    report_text(calendar_report(rows, period, range, zone)))
              << name << " " << static_cast<int>(period) << " " << b.by_model << b.by_project
              << b.by_machine;
        }
      }
    }
  }
}

// Offsets that change at given instants.
class SteppedZone final : public LocalZone {
 public:
  explicit SteppedZone(std::vector<std::pair<UtcTime, seconds>> steps) : steps_(std::move(steps)) {}
  seconds offset_at(UtcTime when) const override {
    seconds offset{0};
    for (const auto& [at, to] : steps_) {
      if (!(when < at)) offset = to;
    }
    return offset;
  }

 private:
  std::vector<std::pair<UtcTime, seconds>> steps_;
};

TEST(SpanSums, LocalDaysSplitWhereTheOffsetChanges) {
  const auto utc = [](int month, int day, int hour) {
    return UtcTime(std::chrono::sys_days(std::chrono::year(2025) / month / day)) + hours(hour);
  };
  const DatabaseZone berlin(*date::locate_zone("Europe/Berlin"));
  // Berlin's clocks go forward at 01:00 UTC on 2025-03-30: that day has two
  // spans, one of each offset, and 23 hours.
  const auto spans = local_day_spans(berlin, utc(3, 29, 12), utc(3, 31, 12));
  ASSERT_TRUE(spans);
  const std::vector<TimeSpan> expected = {{utc(3, 28, 23), utc(3, 29, 23)},
                                          {utc(3, 29, 23), utc(3, 30, 1)},
                                          {utc(3, 30, 1), utc(3, 30, 22)}};
  EXPECT_EQ(*spans, expected);
  // Amsterdam kept +00:19:32 until 1937: its days still fall in one span each.
  const DatabaseZone amsterdam(*date::locate_zone("Europe/Amsterdam"));
  const UtcTime in_1930 = UtcTime(std::chrono::sys_days(std::chrono::year(1930) / 6 / 1));
  const auto old_days = local_day_spans(amsterdam, in_1930, in_1930 + days(2));
  ASSERT_TRUE(old_days);
  EXPECT_EQ(old_days->size(), 2U);
  // Summer time then was +01:19:32.
  EXPECT_EQ(old_days->front().from, in_1930 - hours(1) - minutes(20) + seconds(28));
  // Clocks that jump across midnight: the next day starts at the jump.
  const SteppedZone jump({{utc(5, 1, 23) + minutes(30), hours(1)}});
  const std::vector<TimeSpan> around_jump = {{utc(5, 1, 0), utc(5, 1, 23) + minutes(30)},
                                             {utc(5, 1, 23) + minutes(30), utc(5, 2, 23)}};
  EXPECT_EQ(local_day_spans(jump, utc(5, 1, 12), utc(5, 3, 12)), around_jump);
  // Nothing lies before the day holding the start.
  EXPECT_TRUE(local_day_spans(berlin, utc(5, 1, 12), utc(5, 1, 13))->empty());
}

TEST(SpanSums, CostUnitsOfSummedTokensEqualTheSumOfEachResponsesCost) {
  // Every list price with its modifiers is a whole number of units a token.
  const PriceTable prices;
  for (const char* model :
       {"claude-opus-4-5", "claude-opus-4-1", "claude-sonnet-4-5", "claude-3-haiku-20240307",
        "claude-3-5-haiku", "claude-haiku-4-5", "claude-opus-5"}) {
    for (const bool fast : {false, true}) {
      for (const bool us : {false, true}) {
        const TokenPrices p = PriceTable::line_prices(prices.rates(model), fast, us);
        for (const double price :
             {p.input, p.output, p.cache_write, p.cache_write_1h, p.cache_read}) {
          const double units = price * (COST_UNITS_PER_USD / 1e6);
          EXPECT_NEAR(units, std::round(units), 1e-3) << model << " " << price;
        }
      }
    }
  }
  const TokenPrices p = PriceTable::line_prices(prices.rates("claude-sonnet-4-5"), false, true);
  const PricedTokens a{1, 2, 3, 4, 5}, b{1000, 0, 7, 0, 123456789};
  PricedTokens both = a;
  both += b;
  EXPECT_EQ(cost_units(both, p), cost_units(a, p) + cost_units(b, p));
  // 1,000 input tokens of Sonnet at $3 a million: $0.003.
  EXPECT_EQ(cost_units({1000, 0, 0, 0, 0},
                       PriceTable::line_prices(prices.rates("claude-sonnet-4-5"), false, false)),
            3'000'000'000);
  EXPECT_EQ(logged_cost_units(0.25), 250'000'000'000);
  EXPECT_EQ(logged_cost_units(-std::numeric_limits<double>::infinity()),
            -std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(logged_cost_units(std::nan("")), 0);
}

}  // namespace
}  // namespace quarsmith
