#include "core/sessions/sessions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "doubles/fixed_clock.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::utc;

UsageEntry entry_at(UtcTime when, const std::string& request_id = "") {
  return UsageEntry{Instant::from_utc(when),
                    ModelType::SONNET_4,
                    TokenCount{100, 50},
                    std::nullopt,
                    request_id,
                    std::nullopt};
}

std::string start_text(const Session& session) {
  return format_instant(session.start_time);
}

TEST(SessionManager, FindsTheBerlinWindowStart) {
  // Many cases sit on a window's first second or the second before it. In October, 02:00 UTC is
  // 03:00 local; its 02:00 start read at +01:00 gives 01:00 UTC, but the earlier occurrence at
  // 00:00 wins. At 05:00 UTC that start no longer reaches the time, so the fallback takes 05:00
  // minus four hours, 01:00.
  const struct {
    const char* when;
    const char* start;
  } cases[] = {
      // Winter time (+01:00): starts at 20, 01, 06, 11 and 15 UTC.
      {"2025-01-15T00:59:59", "2025-01-14T20:00:00"},
      {"2025-01-15T01:00:00", "2025-01-15T01:00:00"},
      {"2025-01-15T05:59:59", "2025-01-15T01:00:00"},
      {"2025-01-15T06:00:00", "2025-01-15T06:00:00"},
      {"2025-01-15T11:00:00", "2025-01-15T11:00:00"},
      {"2025-01-15T14:59:59", "2025-01-15T11:00:00"},
      {"2025-01-15T15:00:00", "2025-01-15T15:00:00"},
      {"2025-01-15T20:00:00", "2025-01-15T20:00:00"},
      {"2025-01-15T23:59:59", "2025-01-15T20:00:00"},
      // Summer time (+02:00): starts at 19, 00, 05, 10 and 14 UTC.
      {"2025-06-14T22:00:00", "2025-06-14T19:00:00"},
      {"2025-06-15T00:00:00", "2025-06-15T00:00:00"},
      {"2025-06-15T05:00:00", "2025-06-15T05:00:00"},
      {"2025-06-15T13:59:00", "2025-06-15T10:00:00"},
      {"2025-06-15T14:00:00", "2025-06-15T14:00:00"},
      {"2025-06-15T18:59:59", "2025-06-15T14:00:00"},
      // March change day: 02:00 does not exist and reads as 01:00 UTC.
      {"2025-03-30T00:59:59", "2025-03-29T20:00:00"},
      {"2025-03-30T01:00:00", "2025-03-30T01:00:00"},
      {"2025-03-30T04:59:59", "2025-03-30T01:00:00"},
      {"2025-03-30T05:00:00", "2025-03-30T05:00:00"},
      {"2024-03-31T03:30:00", "2024-03-31T01:00:00"},
      // October change day: 02:00 occurs at 00:00 and again at 01:00 UTC.
      {"2025-10-25T23:59:59", "2025-10-25T19:00:00"},
      {"2025-10-26T00:00:00", "2025-10-26T00:00:00"},
      {"2025-10-26T00:59:59", "2025-10-26T00:00:00"},
      {"2025-10-26T01:00:00", "2025-10-26T01:00:00"},
      {"2025-10-26T01:59:59", "2025-10-26T01:00:00"},
      {"2025-10-26T02:00:00", "2025-10-26T00:00:00"},
      {"2025-10-26T04:59:59", "2025-10-26T00:00:00"},
      // Beyond the first 02:00 session's span: the second 02:00 holds them.
      {"2025-10-26T05:00:00", "2025-10-26T01:00:00"},
      {"2025-10-26T05:59:59", "2025-10-26T01:00:00"},
      {"2025-10-26T06:00:00", "2025-10-26T06:00:00"},
      {"2024-10-27T03:00:00", "2024-10-27T00:00:00"},
  };
  // The lookup does not read the clock, but the constructor needs one that outlives the manager;
  // the overload for temporaries is deleted.
  const FixedClock clock(utc("2030-01-01T00:00:00"));
  const SessionManager manager(5, clock);
  for (const auto& c : cases) {
    EXPECT_EQ(manager.find_session_start(Instant::from_utc(utc(c.when))),
              Instant::from_utc(utc(c.start)))
        << c.when;
  }
  // The offset an entry was written with does not matter, only its instant.
  EXPECT_EQ(
      format_instant(manager.find_session_start(Instant{utc("2025-06-15T13:59:00"), hours(2)})),
      "2025-06-15 10:00:00+00:00");
}

// 22:00 UTC is midnight in Berlin, and hours 0 and 1 belong to the previous day's 21:00 window,
// hence 19:00 UTC on the 14th. The other three entries fall between 12:30 and 13:00 local and
// share the window that starts at 10:00 UTC.
TEST(SessionManager, OrganizesInTimeOrderWithStatusByClock) {
  const FixedClock clock(utc("2025-06-15T12:00:00"));
  SessionManager manager(3, clock);
  const std::vector<Session>& sessions = manager.organize_sessions({
      entry_at(utc("2025-06-15T11:00:00"), "late"),
      entry_at(utc("2025-06-14T22:00:00"), "evening"),
      entry_at(utc("2025-06-15T10:30:00"), "first"),
      entry_at(utc("2025-06-15T10:30:00"), "second"),
  });
  ASSERT_EQ(sessions.size(), 2u);
  // Identity matters here, not just equal content: the pointer from `get_active_session` is
  // compared with an element of this same list below.
  EXPECT_EQ(&sessions, &manager.sessions());
  EXPECT_EQ(start_text(sessions[0]), "2025-06-14 19:00:00+00:00");
  EXPECT_EQ(format_instant(sessions[0].end_time), "2025-06-15 00:00:00+00:00");
  EXPECT_EQ(sessions[0].status, SessionStatus::COMPLETED);
  EXPECT_EQ(start_text(sessions[1]), "2025-06-15 10:00:00+00:00");
  EXPECT_EQ(sessions[1].duration(), hours(5));  // whatever session_hours says
  EXPECT_EQ(sessions[1].status, SessionStatus::ACTIVE);
  // The two 10:30 entries must keep their input order, while the 11:00 entry, passed in first,
  // moves to the end.
  ASSERT_EQ(sessions[1].entries.size(), 3u);
  EXPECT_EQ(sessions[1].entries[0].request_id, "first");
  EXPECT_EQ(sessions[1].entries[1].request_id, "second");
  EXPECT_EQ(sessions[1].entries[2].request_id, "late");
  EXPECT_EQ(manager.get_active_session(), &sessions[1]);
}

TEST(SessionManager, ShuffledInputComesOutInStableTimeOrder) {
  // Few distinct instants over three years, so equal times are common.
  std::mt19937_64 random(7);
  std::vector<UtcTime> instants;
  instants.reserve(400);
  for (int i = 0; i < 400; ++i) {
    instants.push_back(utc("2024-01-01T00:00:00") +
                       Microseconds(static_cast<std::int64_t>(random() % 94'608'000'000'000)));
  }
  std::vector<UsageEntry> entries;
  entries.reserve(3000);
  for (int i = 0; i < 3000; ++i) {
    entries.push_back(entry_at(instants[random() % instants.size()], std::to_string(i)));
  }
  const FixedClock clock(utc("2030-01-01T00:00:00"));
  SessionManager manager(5, clock);
  const std::vector<Session>& sessions = manager.organize_sessions(entries);

  std::size_t filed = 0;
  for (std::size_t s = 0; s < sessions.size(); ++s) {
    if (s > 0) {
      EXPECT_LT(sessions[s - 1].start_time, sessions[s].start_time);
    }
    const auto& filed_entries = sessions[s].entries;
    filed += filed_entries.size();
    for (std::size_t i = 0; i < filed_entries.size(); ++i) {
      EXPECT_EQ(manager.find_session_start(filed_entries[i].timestamp), sessions[s].start_time);
      if (i == 0) continue;
      const UsageEntry& a = filed_entries[i - 1];
      const UsageEntry& b = filed_entries[i];
      EXPECT_TRUE(a.timestamp < b.timestamp ||
                  (a.timestamp == b.timestamp &&
                   std::stoi(std::string(*a.request_id)) < std::stoi(std::string(*b.request_id))))
          << *a.request_id << " before " << *b.request_id;
    }
  }
  EXPECT_EQ(filed, entries.size());
}

TEST(SessionManager, EntriesInPiecesGiveTheSessionsOfThemAllInOne) {
  // Pieces as a reader's files give them: of any size (none, too), some in
  // time order and some not, with equal times across pieces.
  std::mt19937_64 random(11);
  for (int round = 0; round < 20; ++round) {
    EntryChunks chunks(1 + random() % 12);
    std::vector<UsageEntry> all;
    int serial = 0;
    for (std::vector<UsageEntry>& chunk : chunks) {
      const std::size_t count = random() % 4 == 0 ? 0 : random() % 300;
      UtcTime at = utc("2025-03-28T00:00:00") + hours(random() % 24 * 24);
      for (std::size_t i = 0; i < count; ++i) {
        if (random() % 3 != 0) at += minutes(random() % 200);
        if (random() % 5 == 0) at -= hours(random() % 30);
        chunk.push_back(entry_at(at, std::to_string(serial++)));
        all.push_back(chunk.back());
      }
    }
    const FixedClock clock(utc("2025-04-02T10:00:00"));
    SessionManager whole(5, clock);
    SessionManager pieces(5, clock);
    const std::vector<Session> expected = whole.organize_sessions(all);
    const std::vector<Session>& sessions = pieces.organize_chunks(std::move(chunks));
    ASSERT_EQ(sessions.size(), expected.size());
    for (std::size_t s = 0; s < sessions.size(); ++s) {
      EXPECT_EQ(sessions[s].start_time, expected[s].start_time);
      EXPECT_EQ(sessions[s].status, expected[s].status);
      ASSERT_EQ(sessions[s].entries.size(), expected[s].entries.size());
      for (std::size_t i = 0; i < sessions[s].entries.size(); ++i) {
        EXPECT_EQ(sessions[s].entries[i].request_id, expected[s].entries[i].request_id);
      }
    }
  }
  SessionManager manager;
  EXPECT_TRUE(manager.organize_chunks(EntryChunks(3)).empty());
}

TEST(SessionManager, EmptyInputLeavesTheManagerAsItWas) {
  const FixedClock clock(utc("2025-06-15T12:00:00"));
  SessionManager manager(5, clock);
  EXPECT_TRUE(manager.organize_sessions({}).empty());
  EXPECT_EQ(manager.get_active_session(), nullptr);
  EXPECT_EQ(manager.get_monthly_sessions().current, 0);
  EXPECT_EQ(manager.get_monthly_sessions().limit, 50);

  manager.organize_sessions({entry_at(utc("2025-06-15T11:00:00"))});
  // The empty result is a separate static list, so it can be empty while the manager still holds
  // the session filed just before.
  EXPECT_TRUE(manager.organize_sessions({}).empty());
  EXPECT_EQ(manager.sessions().size(), 1u);
}

TEST(SessionManager, ChangeDaysBuildSessionsThatHoldTheirEntries) {
  const FixedClock clock(utc("2030-01-01T00:00:00"));
  SessionManager manager(5, clock);
  // In time order the starts go back and forth: 00:30 gets 00:00, 01:30 gets 01:00, 03:30 gets
  // 00:00 again and 05:30 gets 01:00 again. Sorting the runs by start and joining equal ones makes
  // two sessions of two entries; without that there would be four of one each.
  const auto& october = manager.organize_sessions({
      entry_at(utc("2025-10-25T23:30:00")),
      entry_at(utc("2025-10-26T00:30:00")),
      entry_at(utc("2025-10-26T01:30:00")),
      entry_at(utc("2025-10-26T03:30:00")),
      entry_at(utc("2025-10-26T05:30:00")),
      entry_at(utc("2025-10-26T06:30:00")),
  });
  std::vector<std::pair<std::string, std::size_t>> got;
  got.reserve(october.size());
  for (const Session& s : october) got.emplace_back(start_text(s), s.entries.size());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::size_t>>{
                     {"2025-10-25 19:00:00+00:00", 1},
                     {"2025-10-26 00:00:00+00:00", 2},
                     {"2025-10-26 01:00:00+00:00", 2},
                     {"2025-10-26 06:00:00+00:00", 1},
                 }));

  // This call refills the list that `october` refers to, so the October results had to be copied
  // into `got` first.
  const auto& march = manager.organize_sessions({
      entry_at(utc("2025-03-30T00:30:00")),
      entry_at(utc("2025-03-30T04:30:00")),
      entry_at(utc("2025-03-30T05:30:00")),
  });
  ASSERT_EQ(march.size(), 3u);
  EXPECT_EQ(format_instant(march[0].end_time), "2025-03-30 01:00:00+00:00");
  EXPECT_EQ(start_text(march[1]), "2025-03-30 01:00:00+00:00");
  // This session's span runs to 06:00 UTC although the next window opens at 05:00, so the 05:30
  // entry lies in both spans and goes to the later window.
  EXPECT_EQ(format_instant(march[1].end_time), "2025-03-30 06:00:00+00:00");
  EXPECT_EQ(start_text(march[2]), "2025-03-30 05:00:00+00:00");
}

TEST(SessionManager, ActiveSessionIsOnlyTheCurrentWindows) {
  FixedClock clock(utc("2025-06-15T14:30:00"));
  SessionManager manager(5, clock);
  // 12:00 window in summer: 13:59 UTC is 15:59 local, 14:00 UTC is 16:00.
  manager.organize_sessions({entry_at(utc("2025-06-15T13:59:00"))});
  ASSERT_EQ(manager.sessions().size(), 1u);
  EXPECT_TRUE(manager.sessions()[0].is_active(clock.now()));
  // The session spans 10:00 to 15:00 UTC and so still counts as active at 14:30, but the lookup
  // searches for the window open now, which began at 14:00 and has no session yet.
  EXPECT_EQ(manager.get_active_session(), nullptr);

  manager.organize_sessions(
      {entry_at(utc("2025-06-15T13:59:00")), entry_at(utc("2025-06-15T14:00:00"))});
  ASSERT_EQ(manager.sessions().size(), 2u);
  EXPECT_EQ(manager.get_active_session(), &manager.sessions()[1]);

  // 02:00 local sharp in winter: the evening session has just ended.
  clock.set(utc("2025-01-15T01:00:00"));
  // The session runs from 20:00 to 01:00 UTC and its end is exclusive, so at 01:00 sharp it is
  // over.
  manager.organize_sessions({entry_at(utc("2025-01-14T21:00:00"))});
  EXPECT_EQ(manager.get_active_session(), nullptr);
  manager.organize_sessions(
      {entry_at(utc("2025-01-14T21:00:00")), entry_at(utc("2025-01-15T01:00:00"))});
  ASSERT_NE(manager.get_active_session(), nullptr);
  EXPECT_EQ(start_text(*manager.get_active_session()), "2025-01-15 01:00:00+00:00");
}

// The first entry's window starts at 19:00 UTC on 30 June, so it counts for June even though its
// local date is 1 July. The other two start at 00:00 and 05:00 UTC on 1 July.
TEST(SessionManager, MonthCountGoesByUtcStart) {
  FixedClock clock(utc("2025-07-01T10:00:00"));
  SessionManager manager(5, clock);
  manager.organize_sessions({
      entry_at(utc("2025-06-30T22:30:00")),  // 00:30 local on 1 July, window of 30 June
      entry_at(utc("2025-07-01T00:00:00")),
      entry_at(utc("2025-07-01T08:00:00")),
  });
  EXPECT_EQ(manager.get_monthly_sessions().current, 2);

  std::vector<Session> given = manager.sessions();
  given.emplace_back(Instant::from_utc(utc("2025-07-01T10:00:00")),
                     Instant::from_utc(utc("2025-07-01T15:00:00")));  // no entries
  EXPECT_EQ(manager.get_monthly_sessions(given).current, 2);
  // The type is spelled out because bare braces would fit both the `Session` and the
  // `SessionTotal` overload.
  EXPECT_EQ(manager.get_monthly_sessions(std::vector<Session>{}).current, 0);

  clock.set(utc("2025-02-01T12:00:00"));
  manager.organize_sessions(
      {entry_at(utc("2025-01-31T23:30:00")), entry_at(utc("2025-02-01T11:00:00"))});
  EXPECT_EQ(manager.get_monthly_sessions().current, 1);
}

// Every instant must find a session whose span holds it; a refusal would stop
// the whole organization.
TEST(SessionManager, NoInstantMakesTheOrganizationFail) {
  const FixedClock clock(utc("2024-06-01T00:00:00"));
  SessionManager manager(5, clock);
  // The range excludes `to`, and the last batch is cut short there. A failed ASSERT returns from
  // this lambda alone, so later ranges still run.
  const auto organize_range = [&](UtcTime from, UtcTime to, minutes step) {
    const auto batch = std::chrono::days(7);
    for (UtcTime batch_start = from; batch_start < to; batch_start += batch) {
      std::vector<UsageEntry> entries;
      for (UtcTime t = batch_start; t < std::min(batch_start + batch, to); t += step) {
        entries.push_back(entry_at(t));
      }
      std::size_t filed = 0;
      ASSERT_NO_THROW(manager.organize_sessions(entries))
          << format_instant(Instant::from_utc(batch_start));
      for (const Session& session : manager.sessions()) {
        filed += session.entries.size();
        for (const UsageEntry& entry : session.entries) {
          ASSERT_EQ(manager.find_session_start(entry.timestamp), session.start_time)
              << format_instant(entry.timestamp);
        }
      }
      EXPECT_EQ(filed, entries.size());
    }
  };
  // Seven shares no factor with 60, so the samples drift through every minute of the hour, and a
  // week is a whole number of steps, so batches join without a gap.
  organize_range(utc("2024-01-01T00:00:00"), utc("2027-01-01T00:00:00"), minutes(7));
  // Odd corners of the zone's history: local mean time, double summer time.
  for (const char* day : {"1850-06-01T00:00:00", "1893-03-30T00:00:00", "1945-05-20T00:00:00",
                          "1945-09-20T00:00:00", "1947-05-08T00:00:00", "2040-03-20T00:00:00"}) {
    // Here each minute is tried, because offsets that are not whole hours can put a window start
    // inside a UTC hour, which is then rounded down.
    organize_range(utc(day), utc(day) + std::chrono::days(10), minutes(1));
  }
}

TEST(SessionManager, MissingZoneIsAnErrorWithItsName) {
  try {
    locate_time_zone("Europe/Atlantis");
    FAIL() << "unknown zone was found";
  } catch (const std::runtime_error& error) {
    // `rfind` with position 0 can match only at the very beginning, so this is a prefix test; the
    // detail after the colon comes from the time-zone library and is left open.
    EXPECT_EQ(std::string(error.what())
                  .rfind("Time zone Europe/Atlantis is missing from the "
                         "time-zone database: ",
                         0),
              0u)
        << error.what();
  }
}

}  // namespace
}  // namespace quarsmith
