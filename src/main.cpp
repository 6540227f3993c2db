#include "cli/main_command.h"
#include "utils/environment.h"

int main(int argc, char** argv) {
  const quarsmith::SystemEnvironment env;
  quarsmith::Console console = quarsmith::create_plain_console(env);
  return quarsmith::run_main(argc, argv, console, env);
}
