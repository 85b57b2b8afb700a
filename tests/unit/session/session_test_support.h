// An in-process event sink, a scripted tool and a live test session for the session runtime
// tests. Waits are bounded by a generous deadline only so that a fault fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/tools/path_policy.h"
#include "llm/tools/tool.h"
#include "session/core_event.h"
#include "session/manager.h"
#include "support/loopback_server.h"

namespace libdrov::session::testing {

// Sessions opened from here on take their provider from the environment: an OpenAI-style entry at
// `base_url` (a closed port serves tests that never reach the model), no proxies.
inline void use_environment_provider(const std::string& base_url = "http://127.0.0.1:9/v1",
                                     const std::string& model = "gpt-4o-mini") {
  test::clear_proxy_environment();
  ::setenv("OPENAI_API_KEY", "sk-loopback", 1);
  ::setenv("OPENAI_BASE_URL", base_url.c_str(), 1);
  ::setenv("OPENAI_MODEL", model.c_str(), 1);
}

class RecordingSink final : public EventSink {
 public:
  void deliver(CoreEvent&& event, bool is_end) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      ends_.push_back(is_end);
    }
    cv_.notify_all();
  }

  std::vector<CoreEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    ends_.clear();
  }
  std::vector<bool> end_flags() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }

  // Waits until `ready(events)` holds or wake() was called and it holds; false after the deadline.
  template <class P>
  bool wait_until(P ready) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return ready(events_); });
  }
  void wake() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
  }

  // The first event of `type` (waiting for it), or none after the safety deadline.
  std::optional<CoreEvent> wait_for(CoreEventType type) {
    std::unique_lock lock(mutex_);
    std::optional<CoreEvent> found;
    cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& e : events_) {
        if (e.event_type == type) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<CoreEvent> events_;  // guarded by mutex_
  std::vector<bool> ends_;         // guarded by mutex_
};

// The event types in order.
inline std::vector<CoreEventType> types_of(const std::vector<CoreEvent>& events) {
  std::vector<CoreEventType> out;
  for (const auto& e : events) out.push_back(e.event_type);
  return out;
}

// Event JSON with the clock-dependent keys replaced, so whole events can be compared.
inline nlohmann::json stable_json(const CoreEvent& event) {
  nlohmann::json out = core_event_json(event);
  out["tsMs"] = 0;
  if (out.contains("confirm")) out["confirm"]["requestId"] = "req";
  return out;
}

struct ToolCallLog {
  std::mutex mutex;
  std::vector<std::string> args;         // guarded by mutex
  std::vector<bool> unrestricted_flags;  // guarded by mutex
};

// A tool whose run returns a fixed result and records what it was called with; copies share the
// log.
class ScriptedTool : public llm::tools::Tool {
 public:
  ScriptedTool(std::string name, llm::tools::ToolKind kind, llm::tools::ToolOperation operation,
               llm::tools::ToolResult result)
      : name_(std::move(name)),
        kind_(kind),
        operation_(operation),
        result_(std::move(result)),
        log_(std::make_shared<ToolCallLog>()) {}

  std::string name() const override { return name_; }
  std::string description() const override { return "scripted"; }
  llm::tools::ToolKind kind() const override { return kind_; }
  llm::tools::ToolOperation operation() const override { return operation_; }
  std::string key_path(std::string_view raw_args, bool) const override {
    auto parsed = nlohmann::json::parse(raw_args, nullptr, false);
    if (parsed.is_object()) {
      for (const char* key : {"command", "path", "url"}) {
        if (parsed.contains(key) && parsed[key].is_string()) return parsed[key].get<std::string>();
      }
    }
    return "*";
  }
  nlohmann::json definition() const override { return nlohmann::json::object(); }
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<ScriptedTool>(*this); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(log_->mutex);
    return log_->args;
  }
  std::vector<bool> unrestricted_flags() const {
    std::lock_guard lock(log_->mutex);
    return log_->unrestricted_flags;
  }

 private:
  llm::tools::ToolResult run(const llm::tools::ToolCall& call) override {
    std::lock_guard lock(log_->mutex);
    log_->args.emplace_back(call.raw_args);
    log_->unrestricted_flags.push_back(call.unrestricted);
    return result_;
  }

  std::string name_;
  llm::tools::ToolKind kind_;
  llm::tools::ToolOperation operation_;
  llm::tools::ToolResult result_;
  std::shared_ptr<ToolCallLog> log_;
};

// A live session with a recording subscriber, removed again when the object goes.
class LiveSession {
 public:
  explicit LiveSession(std::string id, AgentMode agent_mode = AgentMode::Build,
                       ApprovalMode approval_mode = ApprovalMode::Agent)
      : id_(std::move(id)), sink_(std::make_shared<RecordingSink>()) {
    SessionEntry entry = new_session_entry(id_, std::make_shared<AgentState>());
    entry.agent_mode = agent_mode;
    entry.approval_mode = approval_mode;
    entry.events->value.subscriber = sink_;
    SessionManager::shared().remove(id_);
    SessionManager::shared().insert(std::move(entry));
  }
  ~LiveSession() { SessionManager::shared().remove(id_); }

  const std::string& id() const { return id_; }
  RecordingSink& sink() { return *sink_; }

  template <class F>
  auto with_entry(F&& fn) {
    return SessionManager::shared().with_session(id_, std::forward<F>(fn)).value();
  }

 private:
  std::string id_;
  std::shared_ptr<RecordingSink> sink_;
};

}  // namespace libdrov::session::testing
