#include "core/recent_entries.h"

#include "core/cached_reader.h"
#include "core/incremental_reader.h"
#include "utils/paths.h"

namespace quarsmith {

std::vector<UsageEntry> load_recent_entries(const Environment& env, UtcTime now) {
  IncrementalReader reader(find_claude_home(env));
  ParseCache cache(env, reader.claude_path());
  cache.restore(reader);
  reader.read(Instant::from_utc(now - RECENT_LOOK_BACK));
  cache.save(reader);
  return reader.entries();
}

}  // namespace quarsmith
