// A resize on a real (pseudo-)terminal is answered at once, long before the
// next refresh is due.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "cli/entry_test_support.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using testing::EntryTest;
using testing::ProcessResult;

TEST_F(EntryTest, AResizeIsAnsweredWithANewFrameBeforeTheNextRefresh) {
  store_plan("pro");
  auto vars = env();
  vars["TERM"] = "xterm-256color";
  const std::vector<testing::TerminalStep> steps = {
      {"Status: ", [](pid_t, int terminal) { testing::resize_terminal(terminal, 24, 60); }},
      {"jetzt 60", [](pid_t, int terminal) { testing::resize_terminal(terminal, 30, 100); }},
      {"Status: ", [](pid_t, int terminal) { ASSERT_EQ(write(terminal, "\x03", 1), 1); }},
  };
  // Ten minutes between refreshes; the test gives up long before.
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult result = testing::run_program_on_terminal(
      {"--no-logo", "--refresh", "600"}, vars, 24, 80, steps, std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const std::size_t narrow =
      result.output.find("Bitte Terminal verbreitern: mindestens 68 Spalten, jetzt 60");
  ASSERT_NE(narrow, std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Status: ", narrow), std::string::npos);
}

}  // namespace
}  // namespace quarsmith
