#include "core/sessions/billed_responses.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/read/log_line.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using quarsmith::testing::utc;

// Lines kept where the responses can point at them.
struct Lines {
  std::deque<UsageEntry> entries;
  std::deque<ResponseDetails> details;
  std::vector<ResponseLine> lines;
  Md5 md5;

  Lines& add(const char* id, const char* request, const char* when, std::int64_t input,
             std::int64_t output, const char* folder = "-p", const char* cwd = nullptr,
             const char* model = "claude-sonnet-4-5") {
    UsageEntry entry;
    entry.timestamp = Instant::from_utc(utc(when));
    entry.tokens = TokenCount{input, output, 0, 0};
    if (request != nullptr) entry.request_id = request;
    entry.message_id = id != nullptr ? std::optional<std::string>(id) : std::nullopt;
    ResponseDetails line;
    line.response_key =
        response_key(id != nullptr ? id : "", request != nullptr ? request : "", md5);
    if (cwd != nullptr) line.cwd = SharedText::make(cwd);
    line.model_name = SharedText::make(model);
    entries.push_back(entry);
    details.push_back(line);
    lines.push_back({&entries.back(), &details.back(), folder});
    return *this;
  }
  std::vector<BilledResponse> responses() const { return billed_responses(lines); }
};

TEST(BilledResponses, OneResponseOfSeveralLinesAndFiles) {
  Lines logs;
  // Three streaming lines, the last with the whole output; then the same
  // response copied into a resumed conversation's file.
  logs.add("m1", "r1", "2025-06-01T10:00:02", 1000, 1, "-a")
      .add("m1", "r1", "2025-06-01T10:00:01", 1000, 5, "-a", "/src/a")
      .add("m1", "r1", "2025-06-01T10:00:03", 1000, 10, "-a")
      .add("m1", "r1", "2025-06-01T10:00:03", 1000, 10, "-b");
  const std::vector<BilledResponse> responses = logs.responses();
  ASSERT_EQ(responses.size(), 1U);
  // Dated by its earliest line, the figures of its largest output (of equal
  // ones the latest, here the copy), the first working folder it names.
  EXPECT_EQ(responses[0].timestamp.utc, utc("2025-06-01T10:00:01"));
  EXPECT_EQ(responses[0].figures, logs.lines[3].entry);
  EXPECT_EQ(responses[0].figures->tokens, (TokenCount{1000, 10, 0, 0}));
  EXPECT_EQ(responses[0].project, "/src/a");
}

TEST(BilledResponses, KeysWithoutRequestIdOrWithoutAnyId) {
  Lines logs;
  logs.add("m1", "r1", "2025-06-01T10:00:00", 1, 1)
      .add("m1", nullptr, "2025-06-01T10:00:01", 2, 2)  // a gateway dropped the request id
      .add("m1", nullptr, "2025-06-01T10:00:02", 2, 3)
      .add(nullptr, "r1", "2025-06-01T10:00:03", 4, 4)           // a request id alone
      .add(nullptr, nullptr, "2025-06-01T10:00:04", 5, 5, "-q")  // the reader's key only
      .add(nullptr, nullptr, "2025-06-01T10:00:05", 5, 5, "-q")
      .add("", "", "2025-06-01T10:00:06", 6, 6);  // empty ids are no ids
  const std::vector<BilledResponse> responses = logs.responses();
  ASSERT_EQ(responses.size(), 6U);
  EXPECT_EQ(responses[1].figures->tokens.output_tokens, 3);
  EXPECT_EQ(responses[2].figures->tokens.input_tokens, 4);
  // No line names a working folder: the log folder's name.
  EXPECT_EQ(responses[3].project, "-q");
}

TEST(BilledResponses, PlaceholdersFormNoResponseAndOrderIsByTime) {
  Lines logs;
  logs.add("m2", "r2", "2025-06-01T12:00:00", 1, 1)
      .add("m0", "r0", "2025-06-01T09:00:00", 0, 0, "-p", nullptr, "<synthetic>")
      .add("m3", "r3", "2025-06-01T12:00:00", 1, 1)
      .add("m1", "r1", "2025-06-01T11:00:00", 1, 1)
      // A synthetic line that did count tokens is a response like any other.
      .add("m4", "r4", "2025-06-01T13:00:00", 0, 7, "-p", nullptr, "<synthetic>");
  const std::vector<BilledResponse> responses = logs.responses();
  ASSERT_EQ(responses.size(), 4U);
  EXPECT_EQ(*responses[0].figures->message_id, "m1");
  EXPECT_EQ(*responses[1].figures->message_id, "m2");  // ties in the order met
  EXPECT_EQ(*responses[2].figures->message_id, "m3");
  EXPECT_EQ(*responses[3].figures->message_id, "m4");
}

}  // namespace
}  // namespace quarsmith
