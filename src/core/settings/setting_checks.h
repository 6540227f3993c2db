#pragma once

// What each key of the settings file must hold, and the warning a value earns
// that does not: a run then takes the key's default, says so once, and leaves
// the file as the user wrote it.

#include <string>
#include <string_view>
#include <vector>

#include "core/settings/config.h"

namespace quarsmith {

/// A stored value its key refuses, with the warning that names the key, the
/// value and the default used instead.
struct RefusedSetting {
  std::string section;
  std::string key;
  std::string warning;
};

/// Every value of `settings` (the file merged over the defaults) that breaks
/// its key's rule: a flag that is not true or false, a number or a whole
/// number that is not one, a text that is not one, a choice outside its
/// choices. Keys the defaults lack, sections the file made a plain value and
/// a negative refresh_rate (warned about on its own) are left alone.
std::vector<RefusedSetting> refused_settings(const ConfigTable& settings);

}  // namespace quarsmith
