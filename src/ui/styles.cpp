/*
 * Builds a console from the environment by delegating to create_plain_console.
 */
#include "ui/styles.h"

namespace quarsmith {

Console create_console(const Environment& env) {
  return create_plain_console(env);
}

}  // namespace quarsmith
