#include <iostream>

#include "cli/main_command.h"
#include "utils/environment.h"
#include "utils/standard_output.h"

int main(int argc, char** argv) {
  // Every write to standard output goes through std::cout; its own buffer
  // keeps why a write failed, for the last word on it.
  quarsmith::StandardOutputBuffer output;
  std::streambuf* const original = std::cout.rdbuf(&output);
  const quarsmith::SystemEnvironment env;
  quarsmith::Console console = quarsmith::create_plain_console(env);
  int status = quarsmith::run_main(argc, argv, console, env);
  status = quarsmith::finish_standard_output(status, std::cout, output, std::cerr);
  std::cout.rdbuf(original);
  return status;
}
