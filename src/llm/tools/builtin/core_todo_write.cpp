/*
 * Checks a to-do list by parsing it and echoes the items back as structured data. Both key_path
 * and run parse the raw arguments for themselves, so a key can be had without running the tool.
 * The output text of a success is empty; the list travels in the data and its size in the summary.
 */
#include "llm/tools/builtin/core_todo_write.h"

#include <cstddef>
#include <utility>

#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/tool_failure.h"

namespace libdrov::llm::tools::builtin {

namespace {

// The enum value is used directly as an index, so the names must stand in the order of the
// enumerators, starting at zero.
std::string_view status_text(TodoStatus status) {
  return record_names(TodoStatus{})[static_cast<std::size_t>(status)];
}

nlohmann::json todo_schema() {
  nlohmann::json item_props = nlohmann::json::object();
  item_props["content"] = {{"type", "string"}, {"description", "Todo item description (imperative form)"}};
  // These literals are separate from the names status_text reads, so a new status has to be added
  // in both places.
  item_props["status"] = {{"type", "string"},
                          {"enum", {"pending", "in_progress", "completed"}},
                          {"description", "Status of the todo item"}};
  item_props["activeForm"] = {{"type", "string"},
                              {"description", "Present continuous form of the todo (e.g., 'Running tests')"}};
  nlohmann::json items = {{"type", "object"},
                          {"properties", std::move(item_props)},
                          {"required", {"content", "status", "activeForm"}}};
  nlohmann::json props = nlohmann::json::object();
  props["todos"] = {{"type", "array"}, {"description", "List of todo items"}, {"items", std::move(items)}};
  return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"todos"}}};
}

}  // namespace

CoreTodoWriteTool::CoreTodoWriteTool(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

nlohmann::json CoreTodoWriteTool::definition() const {
  return tool_definition(name_, description_, todo_schema());
}

std::string CoreTodoWriteTool::key_path(std::string_view raw_args, bool unrestricted) const {
  auto args = parse_todo_write_args(raw_args);
  if (!args) {
    const nlohmann::json def = definition();
    return key_path_from_raw_args(name_, raw_args, &def, unrestricted);
  }
  const auto& todos = args->request.todos;
  if (todos.empty()) return "*";
  if (todos.size() == 1) return base::text::truncate_display_text(todos.front().active_form);
  return base::text::truncate_display_text(std::to_string(todos.size()) + " todos");
}

ToolResult CoreTodoWriteTool::run(const ToolCall& call) {
  const std::string key = key_path(call.raw_args, call.unrestricted);
  auto args = parse_todo_write_args(call.raw_args);
  if (!args) {
    return timed_failure(name_, kind(), operation(), args.error().message, args_failure_data(call.raw_args),
                         key, call.elapsed());
  }
  // An empty list is a success too: an empty array, the summary "0 items" and the key "*".
  nlohmann::json todos = nlohmann::json::array();
  for (const TodoItem& item : args->request.todos) {
    // The keys repeat the schema's spelling, so activeForm stays in camel case although the field
    // is active_form.
    todos.push_back({{"activeForm", item.active_form},
                     {"content", item.content},
                     {"status", std::string(status_text(item.status))}});
  }
  const std::string summary = std::to_string(args->request.todos.size()) + " items";
  nlohmann::json data = nlohmann::json::object();
  data["todos"] = std::move(todos);
  return success_result(name_, kind(), operation(), key, "", summary, std::move(data));
}

}  // namespace libdrov::llm::tools::builtin
