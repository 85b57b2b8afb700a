#include "llm/tools/builtin/core_browser.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/json/write.h"
#include "base/text/display_width.h"
#include "base/unicode.h"
#include "base/url/url.h"
#include "base/uuid.h"
#include "llm/tools/builtin/browser_action_data.h"
#include "llm/tools/builtin/browser_workers.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/tool_failure.h"
#include "llm/tools/web/browser_actions.h"
#include "llm/tools/web/url_policy.h"
#include "llm/tools/web/usage_registry.h"

namespace libdrov::llm::tools::builtin {
namespace {

using nlohmann::json;
using Sections = config::sections::ToolBrowserConfig;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// A non-negative integer member of `data`; 0 when missing or of another kind.
std::uint64_t size_member(const json& data, std::string_view name) {
  const auto found = data.find(name);
  return found != data.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// Only pages of the web and the empty page: javascript:, data: and blob: run or carry a
// script of the model's choosing, file: and the browser's own schemes read the machine.
base::Result<void> check_navigable(std::string_view url) {
  auto parsed = base::url::parse_absolute_url(url);
  if (!parsed) return base::fail("Invalid URL format", std::move(parsed.error()));
  if (parsed->scheme == "http" || parsed->scheme == "https") return {};
  if (base::unicode::eq_ignore_ascii_case(base::unicode::trim(url), "about:blank")) return {};
  return base::fail(fmt::format("URL scheme '{}' is not allowed for navigate", parsed->scheme));
}

json worker_params(const Sections& config, const std::string& action, const std::string& scope,
                   const CoreBrowserRequest& request, std::uint64_t timeout_ms) {
  json params = json::object();
  params["action"] = action;
  params["session_id"] = scope;
  if (request.url) params["url"] = *request.url;
  if (request.selector) params["selector"] = *request.selector;
  if (request.text) params["text"] = *request.text;
  params["timeout_ms"] = timeout_ms;
  params["headless"] = config.headless;
  params["max_parallel_sessions"] = config.max_parallel_sessions;
  params["session_ttl_ms"] = kBrowserSessionTtlMs;
  params["idle_ttl_ms"] = kBrowserIdleTtlMs;
  params["reuse_context"] = config.reuse_context;
  params["trace_enabled"] = config.trace_enabled;
  params["allowed_domains"] = config.allowed_domains;
  params["blocked_schemes"] = config.blocked_schemes;
  params["screenshot_max_bytes"] = config.screenshot_max_bytes;
  params["trace_max_bytes_per_session"] = config.trace_max_bytes_per_session;
  params["args"] = request.args;
  return params;
}

std::string answer_failure(const RpcResponse& answer) {
  if (!answer.error) return "Unknown worker error";
  if (base::unicode::trim(answer.error->code).empty()) return answer.error->message;
  return fmt::format("{}: {}", answer.error->code, answer.error->message);
}

}  // namespace

CoreBrowserTool::CoreBrowserTool(Sections config) : config_(std::move(config)) {
  config_.need_confirm_commands =
      web::supported_browser_actions(config_.need_confirm_commands, "need_confirm_commands");
  config_.banned_commands = web::supported_browser_actions(config_.banned_commands, "banned_commands");
  config_.safe_read_only_commands =
      web::supported_browser_actions(config_.safe_read_only_commands, "safe_read_only_commands");
}

json CoreBrowserTool::definition() const {
  json actions = json::array();
  for (const std::string_view action : web::kSupportedBrowserActions) actions.push_back(std::string(action));
  const auto property = [](const char* type, const char* description) {
    return json{{"type", type}, {"description", description}};
  };
  json action = property("string", "Browser action to run.");
  action["enum"] = std::move(actions);
  json parameters = {
      {"type", "object"},
      {"required", {"action"}},
      {"properties",
       {{"action", std::move(action)},
        {"session_id", property("string", "Logical browser session ID.")},
        {"url", property("string", "Target URL for navigate action.")},
        {"selector", property("string", "CSS selector used by click/type/extract/screenshot.")},
        {"text", property("string", "Input text for type action.")},
        {"timeout_ms", property("integer", "Per-action timeout in ms.")},
        {"confirmed", property("boolean", "Internal confirmation flag passed by runtime.")},
        {"args", property("object", "Extra action-specific arguments.")}}}};
  return tool_definition(config_.tool_name, config_.description, std::move(parameters));
}

std::string CoreBrowserTool::key_path(std::string_view raw_args, bool unrestricted) const {
  if (auto parsed = parse_browser_args(raw_args)) {
    const CoreBrowserRequest& request = parsed->request;
    if (request.url) return shorten_label(*request.url);
    if (request.selector) return base::text::truncate_display_text(*request.selector);
    return base::text::truncate_display_text(request.action);
  }
  const json def = definition();
  return key_path_from_raw_args(config_.tool_name, raw_args, &def, unrestricted);
}

ToolResult CoreBrowserTool::run(const ToolCall& call) {
  const std::string key = key_path(call.raw_args, call.unrestricted);
  const auto fail_with = [&](std::string_view message, json data = json::object()) {
    return timed_failure(config_.tool_name, ToolKind::Browser, ToolOperation::Explored, message,
                         std::move(data), key, call.elapsed());
  };

  auto parsed = parse_browser_args(call.raw_args);
  if (!parsed) return fail_with(parsed.error().message, args_failure_data(call.raw_args));
  const auto read_at = call.clock.now();
  const CoreBrowserRequest& request = parsed->request;

  web::evict_idle_browser_scopes();
  const std::string action = base::unicode::to_ascii_lower(base::unicode::trim(request.action));
  if (!web::is_supported_browser_action(action)) {
    return fail_with(fmt::format("Unsupported action '{}' for core_browser", action));
  }
  if (!config_.trace_enabled && (action == "trace_start" || action == "trace_stop")) {
    return fail_with("Trace actions are disabled by core_browser.trace_enabled=false");
  }
  if (web::browser_action_set(config_.banned_commands).contains(action)) {
    return fail_with(fmt::format("Action '{}' is banned by core_browser policy", action));
  }
  if (!parsed->confirmed && web::browser_action_set(config_.need_confirm_commands).contains(action)) {
    ToolResult waiting =
        success_result(config_.tool_name, ToolKind::Browser, ToolOperation::Explored, key,
                       fmt::format("Action '{}' requires confirmation. Please confirm to continue.", action),
                       "Requires confirmation", json{{"action", action}});
    waiting.requires_confirmation = true;
    waiting.executed = false;
    return waiting;
  }
  if (request.url) {
    if (auto allowed = web::check_browser_url(config_.blocked_schemes, config_.allowed_domains, *request.url);
        !allowed) {
      return fail_with(allowed.error().message);
    }
    if (action == "navigate") {
      if (auto navigable = check_navigable(*request.url); !navigable)
        return fail_with(navigable.error().message);
    }
  }

  const std::uint64_t timeout_ms =
      std::min(request.timeout_ms.value_or(config_.default_timeout_ms), config_.max_timeout_ms);
  const std::string session = request.session_id ? *request.session_id : "browser-" + base::new_uuid_v4();
  const std::string space = request.session_namespace
                                ? std::string(base::unicode::trim(*request.session_namespace))
                                : std::string();
  const std::string partition = space.empty() ? std::string("default") : space;
  const std::string scope = space.empty() ? session : space + "::" + session;

  if (action == "screenshot") {
    if (auto room = web::check_screenshot_count(scope, config_.screenshot_max_count_per_session); !room) {
      return fail_with(room.error().message);
    }
  }

  auto answer = browser_worker_request(config_, partition, "browser.action",
                                       worker_params(config_, action, scope, request, timeout_ms),
                                       saturating_add(timeout_ms, kWorkerSlackMs), call.stop);
  if (!answer) return fail_with(answer.error().message);
  if (!answer->ok) return fail_with(answer_failure(*answer));

  json data = run_browser_action(action, std::move(answer->result));
  if (const auto url = data.find("url"); url != data.end() && url->is_string() &&
                                         !base::unicode::trim(url->get_ref<const std::string&>()).empty()) {
    if (auto allowed = web::check_browser_url(config_.blocked_schemes, config_.allowed_domains,
                                              url->get_ref<const std::string&>());
        !allowed) {
      return fail_with(allowed.error().message);
    }
  }
  if (action == "screenshot") {
    if (auto fits =
            web::check_screenshot_size(scope, size_member(data, "size_bytes"), config_.screenshot_max_bytes);
        !fits) {
      return fail_with(fits.error().message);
    }
  }
  if (action == "close") {
    web::remove_browser_scope(scope);
    cleanup_idle_browser_partitions(config_, partition, timeout_ms);
  }
  if (action == "trace_stop") {
    if (const std::uint64_t size = size_member(data, "trace_size_bytes"); size > 0) {
      if (auto fits = web::check_trace_limits(scope, size, config_.trace_max_bytes_per_session,
                                              config_.trace_max_bytes_total);
          !fits) {
        return fail_with(fits.error().message);
      }
    }
  }
  data["session_id"] = session;
  std::string shown = base::json::write_pretty(data);
  return success_result(config_.tool_name, ToolKind::Browser, ToolOperation::Explored, key, std::move(shown),
                        elapsed_summary(call.clock.now() - read_at), std::move(data));
}

std::unique_ptr<Tool> make_core_browser_tool(config::sections::ToolBrowserConfig section) {
  return std::make_unique<CoreBrowserTool>(std::move(section));
}

}  // namespace libdrov::llm::tools::builtin
