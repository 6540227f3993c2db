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
/// the rule of its key in setting_keys(): a flag that is not true or false, a
/// number or a whole number that is not one, a text or a path that is not a
/// text, a value outside the key's choices. Keys the defaults lack, keys not
/// `checked`, sections the file made a plain value and a negative
/// refresh_rate (warned about on its own) are left alone.
std::vector<RefusedSetting> refused_settings(const ConfigTable& settings);

}  // namespace quarsmith
