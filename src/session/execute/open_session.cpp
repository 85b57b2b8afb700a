#include "session/execute/open_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/ranges.h>

#include "app/device_id.h"
#include "base/app_dirs.h"
#include "base/unicode.h"
#include "catalogue/config_llm_model.h"
#include "config/load.h"
#include "llm/agents/agent.h"
#include "llm/agents/history.h"
#include "llm/billing/tracker.h"
#include "llm/models/provider_resolve.h"
#include "llm/tools/builtin/builtin_tools.h"
#include "llm/tools/builtin/core_use_skill.h"
#include "llm/tools/mcp/mcp_tool_registry.h"
#include "logging/logging.h"
#include "logging/setup.h"
#include "session/event_log.h"
#include "session/execute/system_prompt.h"
#include "session/session_id.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"
#include "skills/rules.h"

namespace libdrov::session::execute {
namespace {

using config::RuntimeProviderConfigPartial;
constexpr std::string_view kLogTarget = "libdrov::ffi::session_util";

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::unicode::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::uint64_t file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
}

struct Selection {
  std::string provider_id;
  std::string model;  // an entry's model_name
};

// True when `e` is the entry the runtime default names: by its model id, or, for an entry given
// without one, by the model id the configuration settles on for it (the catalogue's id, else the
// lower-cased name, as a model switch stores it).
bool is_default_entry(const RuntimeProviderConfigPartial& e, const config::RuntimeConfig& runtime) {
  if (!runtime.default_provider_id || !runtime.default_model_id) return false;
  if (e.provider_id != *runtime.default_provider_id) return false;
  if (e.model_id == *runtime.default_model_id) return true;
  const std::optional<config::ModelSelection> selection = config::selection_from_provider_entry(e);
  return selection && selection->model_id == *runtime.default_model_id;
}

// The session's provider and model: the stored pair, the stored catalogue id, the runtime
// default, else the first entry.
std::optional<Selection> choose_provider(const std::vector<RuntimeProviderConfigPartial>& entries,
                                         const std::optional<store::SessionSnapshot>& snapshot,
                                         const config::RuntimeConfig& runtime) {
  if (snapshot && snapshot->provider_id && snapshot->model_name) {
    for (const auto& e : entries) {
      if (e.provider_id == *snapshot->provider_id && e.model_name == *snapshot->model_name) {
        return Selection{e.provider_id, e.model_name};
      }
    }
  }
  if (snapshot && snapshot->provider_id && snapshot->model_id) {
    for (const auto& e : entries) {
      if (e.provider_id == *snapshot->provider_id && e.model_id == *snapshot->model_id) {
        return Selection{e.provider_id, e.model_name};
      }
    }
  }
  for (const auto& e : entries) {
    if (is_default_entry(e, runtime)) return Selection{e.provider_id, e.model_name};
  }
  if (!entries.empty()) {
    const std::string_view id = base::unicode::trim(entries.front().provider_id);
    const std::string_view model = base::unicode::trim(entries.front().model_name);
    if (!id.empty() && !model.empty()) return Selection{std::string(id), std::string(model)};
  }
  return std::nullopt;
}

CachedModelInfo model_info_of(const llm::agents::Agent& agent) {
  return CachedModelInfo{llm::agents::find_model_base_url(agent), agent.provider.provider_id,
                         catalogue::resolve_provider_model(agent.provider.model).value_or(""),
                         agent.provider.model};
}

}  // namespace

std::uint64_t config_files_stamp() {
  return std::max(file_stamp(base::user_config_path()), file_stamp(base::runtime_config_path()));
}

base::Result<OpenedSession> open_session(SessionManager& sessions, std::string_view session_id) {
  if (auto valid = check_session_id(session_id); !valid) return std::unexpected(std::move(valid.error()));
  auto existing = sessions.with_map([&](SessionMap& map) -> std::shared_ptr<AgentState> {
    SessionEntry* entry = find_session(map, session_id);
    return entry != nullptr ? entry->agent : nullptr;
  });
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    log_session_event(session_id, "open_reuse");
    return OpenedSession{std::string(session_id), *existing};
  }

  logging::init_logging();
  // Taken before the load, so that a file changed while the session is built still counts as
  // newer: its first request then reloads, and an unchanged one does not rebuild the tools and
  // start every MCP server a second time.
  const std::uint64_t loaded_stamp = config_files_stamp();
  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());

  std::optional<store::SessionSnapshot> snapshot;
  std::optional<store::StoredRevision> stored;
  {
    auto db = store::get_snapshot_db();
    if (!db) {
      base::Error failure = store::snapshot_db_unavailable(db.error());
      logging::log_error(kLogTarget, "Failed to open session {}: {}", session_id, failure.message);
      return std::unexpected(std::move(failure));
    }
    auto loaded = store::load_session_for_open(*db, session_id);
    if (!loaded) {
      logging::log_error(kLogTarget, "Failed to load session {}: {}", session_id, loaded.error().chain());
      return base::fail("failed to load session from database: " + loaded.error().chain(), loaded.error());
    }
    snapshot = std::move(loaded->snapshot);
    stored = std::move(loaded->stored);
  }

  const AgentMode agent_mode = snapshot ? parse_agent_mode(snapshot->agent_mode) : AgentMode::Plan;
  const ApprovalMode approval_mode =
      snapshot ? parse_approval_mode(snapshot->approval_mode) : ApprovalMode::Agent;
  const std::optional<std::string> snapshot_rule =
      snapshot ? trimmed_or_none(snapshot->selected_rule_id) : std::nullopt;

  const config::RuntimeConfig& runtime = config->runtime;
  const std::optional<std::string> runtime_rule = trimmed_or_none(runtime.default_rule_id);
  std::vector<std::string> disabled = runtime.disabled_skills.value_or(std::vector<std::string>{});
  if (!disabled.empty()) {
    logging::log_info(kLogTarget, "Using global disabled_skills from runtime config: {}", disabled);
  }

  auto registry = std::make_shared<const skills::SkillsRegistry>(skills::scan_skill_dirs());
  skills::log_loaded_skills(*registry, disabled);
  auto rules = std::make_shared<const skills::RuleMap>(skills::load_rules());

  std::string global_rule;
  if (runtime_rule && skills::find_rule(*rules, *runtime_rule) != nullptr) {
    global_rule = *runtime_rule;
  } else {
    global_rule = snapshot_rule && skills::find_rule(*rules, *snapshot_rule) != nullptr
                      ? *snapshot_rule
                      : std::string(skills::kAgentsRuleId);
    if (auto saved = config::set_default_rule_id(global_rule); !saved) {
      logging::log_warn(kLogTarget, "Failed to save default_rule_id to runtime config: {}",
                        saved.error().chain());
    }
  }
  const std::optional<std::string> selected_rule =
      snapshot_rule && skills::find_rule(*rules, *snapshot_rule) != nullptr
          ? snapshot_rule
          : std::optional<std::string>(global_rule);

  const std::string skills_text = build_skills_prompt(*registry, {}, disabled, selected_rule, *rules);
  const std::string system_prompt = build_system_prompt(*config, agent_mode, skills_text);

  const std::optional<Selection> selection = choose_provider(config->providers, snapshot, runtime);
  if (!selection) return base::fail("No provider configured");

  auto tools = llm::tools::builtin::create_builtin_tools(registry, disabled);
  for (auto& tool : load_session_mcp_tools(*config, registry, disabled, tools))
    tools.push_back(std::move(tool));

  llm::models::ProviderHandleCache cache;
  auto handle = llm::models::resolve_provider(cache, selection->provider_id, selection->model,
                                              config->providers, system_prompt);
  if (!handle) return base::fail("Failed to create agent: " + handle.error().chain());

  auto agent = std::make_shared<llm::agents::Agent>(
      llm::agents::make_agent(std::string(session_id), app::load_or_create_device_id()));
  agent->provider.entries = config->providers;
  agent->provider.provider_id = selection->provider_id;
  agent->provider.model = selection->model;
  agent->provider.system_prompt = system_prompt;
  agent->provider.handle = *handle;
  agent->provider.cache = std::move(cache);
  agent->tools = std::move(tools);
  // Opened with the session rather than at its first answer, which would otherwise wait for the
  // file and its schema; a failure here is left to the first answer, which tries again and logs it.
  if (auto usage_db = llm::billing::open_token_usage_db()) agent->token_db = *std::move(usage_db);
  if (snapshot && !snapshot->messages.empty())
    llm::agents::import_messages(*agent, std::move(snapshot->messages));

  auto state = std::make_shared<AgentState>();
  state->agent = agent;
  SessionEntry entry = new_session_entry(std::string(session_id), state);
  entry.disabled_skills = std::move(disabled);
  entry.selected_rule_id = selected_rule;
  entry.skills = registry;
  entry.rules = rules;
  entry.agent_mode = agent_mode;
  entry.approval_mode = approval_mode;
  entry.turn->value.cached_model_info = model_info_of(*agent);
  entry.turn->value.config_stamp = loaded_stamp;
  if (snapshot) entry.turn->value.title = snapshot->title;
  entry.seen_revision = std::make_shared<store::SeenRevision>(std::move(stored));

  auto inserted = sessions.with_map([&](SessionMap& map) -> std::shared_ptr<AgentState> {
    if (SessionEntry* live = find_session(map, session_id)) return live->agent;
    map.emplace(std::string(session_id), std::move(entry));
    return nullptr;
  });
  if (!inserted) return std::unexpected(inserted.error());
  if (*inserted) return OpenedSession{std::string(session_id), *inserted};
  log_session_event(session_id, "open_create");
  return OpenedSession{std::string(session_id), state};
}

base::Result<void> reload_session_config(SessionManager& sessions, std::string_view session_id,
                                         const std::shared_ptr<AgentState>& state) {
  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  const std::vector<RuntimeProviderConfigPartial> entries = config->providers;

  struct Skills {
    std::shared_ptr<const skills::SkillsRegistry> registry;
    std::vector<std::string> disabled;
  };
  const auto skills_of_entry = [&] {
    return sessions.with_session(session_id, [](SessionEntry& entry) {
      return Skills{entry.skills, entry.disabled_skills};
    });
  };
  auto skills = skills_of_entry();
  if (!skills) return std::unexpected(skills.error());
  auto tools = llm::tools::builtin::create_builtin_tools(skills->registry, skills->disabled);
  for (auto& tool : load_session_mcp_tools(*config, skills->registry, skills->disabled, tools)) {
    tools.push_back(std::move(tool));
  }

  auto guard = state->mutex.lock();
  // The tools were built without the agent's lock, while the MCP servers started: a skill switch
  // or rescan made meanwhile has rebuilt the prompt from the session's lists as they are now, and
  // the skill tool installed here must answer from those too.
  if (auto current = skills_of_entry()) {
    llm::tools::builtin::refresh_use_skill_tools(tools, current->disabled, current->registry);
  }
  llm::agents::Agent& agent = *state->agent;
  agent.provider.entries = entries;
  // The clients built so far hold the old entries' keys and addresses, whichever entry the
  // session settles on below.
  agent.provider.cache.clear();
  agent.tools = std::move(tools);
  const CachedModelInfo info = model_info_of(agent);
  const std::uint64_t stamp = config_files_stamp();
  (void)sessions.with_turn_state(session_id, [&](TurnState& turn) {
    turn.config_stamp = stamp;
    turn.cached_model_info = info;
  });

  auto& provider = agent.provider;
  const bool exact = std::ranges::any_of(entries, [&](const auto& e) {
    return e.provider_id == provider.provider_id && e.model_name == provider.model;
  });
  const bool same_provider =
      std::ranges::any_of(entries, [&](const auto& e) { return e.provider_id == provider.provider_id; });
  if (exact || same_provider) {
    auto handle = llm::models::resolve_provider(provider.cache, provider.provider_id, provider.model, entries,
                                                provider.system_prompt);
    if (handle) provider.handle = *handle;
    return {};
  }
  const config::RuntimeConfig& runtime = config->runtime;
  for (const auto& e : entries) {
    if (is_default_entry(e, runtime)) {
      (void)llm::models::find_provider_config(provider, e.provider_id, e.model_name);
      return {};
    }
  }
  if (!entries.empty()) {
    const std::string id(base::unicode::trim(entries.front().provider_id));
    const std::string model(base::unicode::trim(entries.front().model_name));
    if (!id.empty() && !model.empty()) (void)llm::models::find_provider_config(provider, id, model);
  }
  return {};
}

std::vector<std::unique_ptr<llm::tools::Tool>> load_session_mcp_tools(
    const config::AppConfig& config, const std::shared_ptr<const skills::SkillsRegistry>& registry,
    const std::vector<std::string>& disabled_skills,
    const std::vector<std::unique_ptr<llm::tools::Tool>>& builtin) {
  const std::filesystem::path workspace_skills = base::current_dir_or_dot() / ".drov" / "skills";
  const auto skill_servers = llm::tools::mcp::skill_mcp_servers(*registry, disabled_skills, workspace_skills);
  llm::tools::mcp::McpLoadOptions options;
  for (const auto& tool : builtin) options.taken_names.push_back(tool->name());
  return llm::tools::mcp::load_mcp_tools(config, skill_servers, {}, options);
}

}  // namespace libdrov::session::execute
