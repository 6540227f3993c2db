#include "core/store/history_archive.h"

// The archive's sums of its past: made, dropped and read here, beside the
// records they sum (history_archive.cpp).

#include <fmt/format.h>

#include <chrono>
#include <iterator>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/store/history_schema.h"
#include "core/store/history_sums.h"

namespace quarsmith {

void HistoryArchive::drop_sums_after(UtcTime after) {
  const auto micros = static_cast<std::int64_t>(after.time_since_epoch().count());
  db_->prepare("DELETE FROM span_sums WHERE end > ?").bind(1, micros).step();
  db_->prepare("DELETE FROM summed_spans WHERE end > ?").bind(1, micros).step();
}

std::optional<UtcTime> HistoryArchive::earliest_record() {
  if (!db_) return std::nullopt;
  try {
    const std::optional<std::int64_t> first = db_->query_int64("SELECT min(time) FROM records");
    if (!first) return std::nullopt;
    return UtcTime(Microseconds(*first));
  } catch (const SqliteError& error) {
    handle(error, "reading it");
    return std::nullopt;
  }
}

void HistoryArchive::sum_batch(const std::vector<TimeSpan>& spans) {
  RecordSums records;
  scan_rows([&records](const HistoryRecord& record) { records.add(record); },
            spans.front().from - RESPONSE_REACH, spans.back().to + RESPONSE_REACH, nullptr,
            nullptr);
  SqliteStatement insert = db_->prepare(
      "INSERT INTO span_sums(start, end, machine, model, project, fast, us, responses, "
      "logged_responses, logged_cost, input, output, cache_read, cache_write, priced_input, "
      "priced_output, priced_write, priced_write_1h, priced_read, fifths) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const SpanSum& sum : records.sums(spans)) {
    insert.bind(1, static_cast<std::int64_t>(sum.span.from.time_since_epoch().count()))
        .bind(2, static_cast<std::int64_t>(sum.span.to.time_since_epoch().count()))
        .bind(3, id_of("machines", sum.machine))
        .bind(4, id_of("models", sum.model))
        .bind(5, id_of("projects", sum.project))
        .bind(6, std::int64_t{sum.fast_speed ? 1 : 0})
        .bind(7, std::int64_t{sum.us_inference ? 1 : 0})
        .bind(8, sum.responses)
        .bind(9, sum.logged_responses)
        .bind(10, sum.logged_cost_units)
        .bind(11, sum.tokens.input_tokens)
        .bind(12, sum.tokens.output_tokens)
        .bind(13, sum.tokens.cache_read_tokens)
        .bind(14, sum.tokens.cache_write_tokens)
        .bind(15, sum.priced.input)
        .bind(16, sum.priced.output)
        .bind(17, sum.priced.cache_write)
        .bind(18, sum.priced.cache_write_1h)
        .bind(19, sum.priced.cache_read)
        .bind(20, sum.weighted_fifths);
    insert.step();
    insert.reset();
  }
  SqliteStatement summed = db_->prepare("INSERT INTO summed_spans(start, end) VALUES (?, ?)");
  for (const TimeSpan& span : spans) {
    summed.bind(1, static_cast<std::int64_t>(span.from.time_since_epoch().count()))
        .bind(2, static_cast<std::int64_t>(span.to.time_since_epoch().count()));
    summed.step();
    summed.reset();
  }
}

bool HistoryArchive::sum_spans(const std::vector<TimeSpan>& spans) {
  if (!db_ || read_only_ || spans.empty() || history_schema_version(*db_) < 3) return false;
  try {
    SqliteTransaction transaction(*db_);
    db_->exec(std::string(HISTORY_TIME_INDEX));
    SqliteStatement known = db_->prepare("SELECT 1 FROM summed_spans WHERE start = ? AND end = ?");
    // A month of spans at a time, so that the memory stays that of a
    // month's records.
    constexpr auto kBatch = std::chrono::days(30);
    std::vector<TimeSpan> batch;
    for (const TimeSpan& span : spans) {
      known.bind(1, static_cast<std::int64_t>(span.from.time_since_epoch().count()))
          .bind(2, static_cast<std::int64_t>(span.to.time_since_epoch().count()));
      const bool summed = known.step();
      known.reset();
      if (summed) continue;
      if (!batch.empty() && span.to - batch.front().from > kBatch) {
        sum_batch(batch);
        batch.clear();
      }
      batch.push_back(span);
    }
    if (!batch.empty()) sum_batch(batch);
    transaction.commit();
    return true;
  } catch (const SqliteError& error) {
    handle(error, "summing its past");
    return false;
  }
}

bool HistoryArchive::span_sums(const std::vector<TimeSpan>& spans, std::vector<SpanSum>& sums) {
  if (!db_ || spans.empty() || history_schema_version(*db_) < 3) return false;
  try {
    const auto micros = [](UtcTime time) {
      return static_cast<std::int64_t>(time.time_since_epoch().count());
    };
    // The spans asked for, all of them summed; sums of other spans (of
    // another zone's days) are passed over.
    std::unordered_map<std::int64_t, std::int64_t> end_of;
    SqliteStatement listed =
        db_->prepare("SELECT start, end FROM summed_spans WHERE start >= ? AND end <= ?");
    listed.bind(1, micros(spans.front().from)).bind(2, micros(spans.back().to));
    std::set<std::pair<std::int64_t, std::int64_t>> summed;
    while (listed.step()) summed.emplace(listed.int64(0), listed.int64(1));
    for (const TimeSpan& span : spans) {
      if (!summed.contains({micros(span.from), micros(span.to)})) return false;
      end_of.emplace(micros(span.from), micros(span.to));
    }
    std::unordered_map<std::int64_t, std::string> models = names_of("models");
    std::unordered_map<std::int64_t, std::string> projects = names_of("projects");
    std::unordered_map<std::int64_t, std::string> machines = names_of("machines");
    SqliteStatement select = db_->prepare(
        "SELECT start, end, machine, model, project, fast, us, responses, logged_responses, "
        "logged_cost, input, output, cache_read, cache_write, priced_input, priced_output, "
        "priced_write, priced_write_1h, priced_read, fifths FROM span_sums "
        "WHERE start >= ? AND end <= ? ORDER BY start");
    select.bind(1, micros(spans.front().from)).bind(2, micros(spans.back().to));
    std::vector<SpanSum> read;
    while (select.step()) {
      const auto at = end_of.find(select.int64(0));
      if (at == end_of.end() || at->second != select.int64(1)) continue;
      SpanSum sum;
      sum.span = {UtcTime(Microseconds(select.int64(0))), UtcTime(Microseconds(select.int64(1)))};
      sum.machine = machines[select.int64(2)];
      sum.model = models[select.int64(3)];
      sum.project = projects[select.int64(4)];
      sum.fast_speed = select.int64(5) != 0;
      sum.us_inference = select.int64(6) != 0;
      sum.responses = select.int64(7);
      sum.logged_responses = select.int64(8);
      sum.logged_cost_units = select.int64(9);
      sum.tokens = {select.int64(10), select.int64(11), select.int64(12), select.int64(13)};
      sum.priced = {select.int64(14), select.int64(15), select.int64(16), select.int64(17),
                    select.int64(18)};
      sum.weighted_fifths = select.int64(19);
      read.push_back(std::move(sum));
    }
    sums.insert(sums.end(), std::make_move_iterator(read.begin()),
                std::make_move_iterator(read.end()));
    return true;
  } catch (const SqliteError& error) {
    handle(error, "reading it");
    return false;
  }
}

HistoryArchive::Snapshot::Snapshot(HistoryArchive& archive) : archive_(archive) {
  if (!archive_.db_) return;
  try {
    archive_.db_->exec("BEGIN");
    open_ = true;
  } catch (const SqliteError& error) {
    archive_.handle(error, "reading it");
  }
}

HistoryArchive::Snapshot::~Snapshot() {
  if (!open_ || !archive_.db_) return;
  try {
    archive_.db_->exec("COMMIT");
  } catch (const SqliteError&) {
    // Only reads were made: nothing is lost.
  }
}

}  // namespace quarsmith
