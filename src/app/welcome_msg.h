// The welcome document the maker's service serves: news to show at start-up and the newest
// release per platform. Reading follows the JSON record rules (members in any order, unknown ones
// skipped, a repeat or a missing required member fails, null never accepted); writing is compact
// JSON with the members in declared order. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record/field.h"

namespace libdrov::app {

using NewsGroups = std::map<std::string, std::vector<std::string>>;

struct WelcomeMsg {
  NewsGroups release_news;  // release notes grouped by a key of the service's
  NewsGroups welcome_news;
  bool has_update = false;  // set by the cache refresh, whatever the service sent
  std::string latest_version;
  std::map<std::string, std::string> latest_release;  // platform key -> download URL

  static constexpr auto kRecord = base::record::describe<WelcomeMsg>(
      "struct WelcomeMsg", base::record::field("release_news", &WelcomeMsg::release_news).or_default(),
      base::record::field("welcome_news", &WelcomeMsg::welcome_news).or_default(),
      base::record::field("has_update", &WelcomeMsg::has_update).or_default(),
      base::record::field("latest_version", &WelcomeMsg::latest_version),
      base::record::field("latest_release", &WelcomeMsg::latest_release));
  friend bool operator==(const WelcomeMsg&, const WelcomeMsg&) = default;
};

// The JSON reader's failure text, "... at line L column C".
base::Result<WelcomeMsg> parse_welcome_msg(std::string_view text);

// {"release_news":...,"welcome_news":...,"has_update":...,"latest_version":...,"latest_release":...}
std::string welcome_msg_to_json(const WelcomeMsg& msg);

}  // namespace libdrov::app
