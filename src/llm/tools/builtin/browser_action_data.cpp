#include "llm/tools/builtin/browser_action_data.h"

#include <array>
#include <span>
#include <string>
#include <utility>

#include "llm/tools/web/truncate_output.h"

namespace libdrov::llm::tools::builtin {
namespace {

// The members of each action's data besides `action` and `session_id`.
struct ActionMembers {
  std::string_view action;
  std::array<std::string_view, 6> members;
  std::size_t count;
};

constexpr std::array<ActionMembers, 9> kMembers = {{
    {"navigate", {"url", "title"}, 2},
    {"click", {"url", "selector"}, 2},
    {"type", {"url", "selector"}, 2},
    {"extract", {"url", "selector", "text"}, 3},
    {"screenshot", {"url", "size_bytes", "screenshot_path", "screenshot_sha256"}, 4},
    {"evaluate", {"url", "expression", "value"}, 3},
    {"trace_start", {"url", "started", "reason"}, 3},
    {"trace_stop", {"url", "stopped", "trace_path", "trace_size_bytes", "trace_sha256", "reason"}, 6},
    {"close", {"closed"}, 1},
}};

}  // namespace

nlohmann::json run_browser_action(std::string_view action, nlohmann::json result) {
  nlohmann::json source = result.is_object() ? std::move(result) : nlohmann::json::object();
  const auto take = [&](std::string_view name) -> nlohmann::json {
    const auto found = source.find(name);
    return found == source.end() ? nlohmann::json() : std::move(*found);
  };

  nlohmann::json data = nlohmann::json::object();
  const bool named = source.contains("action");
  data["action"] = named ? take("action") : nlohmann::json(std::string(action));
  data["session_id"] = take("session_id");
  for (const ActionMembers& row : kMembers) {
    if (row.action != action) continue;
    for (const std::string_view member : std::span(row.members).first(row.count)) {
      nlohmann::json value = take(member);
      if (action == "extract" && member == "text") {
        value = value.is_string()
                    ? web::browser_truncate_output(value.get_ref<const std::string&>(), kExtractMaxChars)
                    : std::string();
      } else if (action == "evaluate" && member == "value" && value.is_string()) {
        value = web::browser_truncate_output(value.get_ref<const std::string&>(), kEvaluateMaxChars);
      }
      data[std::string(member)] = std::move(value);
    }
  }
  return data;
}

}  // namespace libdrov::llm::tools::builtin
