/*
 * Turns one call's raw arguments into a finished fetch result. run makes the key first so that
 * failures carry it too, then parses the arguments and the URL, and hands http and https requests
 * to a worker thread that it joins. A bad argument, a malformed URL or a thread failure returns
 * early through timed_failure, while an unsupported scheme becomes a FetchOutcome and is reported
 * like a page's own error.
 */
#include "llm/tools/builtin/core_fetch.h"

#include <exception>
#include <thread>
#include <utility>

#include "base/url/url.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/tool_failure.h"

namespace libdrov::llm::tools::builtin {
namespace {

nlohmann::json fetch_schema() {
  nlohmann::json props = nlohmann::json::object();
  props["url"] = {{"type", "string"}, {"description", "The URL to fetch content from (HTTP or HTTPS only)"}};
  props["format"] = {
      {"type", "string"},
      {"enum", {"text", "markdown", "html"}},
      {"description", "Output format: 'text' for plain text, 'markdown' for markdown, 'html' for raw HTML"}};
  // The description spells out the cap as text, so a change to kFetchTimeoutCapMs needs the same
  // change there.
  props["timeout"] = {{"type", "integer"},
                      {"maximum", kFetchTimeoutCapMs},
                      {"description", "Request timeout in milliseconds (max 120000ms). Default: 30000ms"}};
  return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"url", "format"}}};
}

// The fetch on a thread of its own, joined here; whatever ends it abnormally is "Fetch thread
// panicked".
base::Result<FetchOutcome> fetch_on_thread(const CoreFetchRequest& request, const FetchSettings& settings,
                                           std::stop_token stop) {
  // Written by the worker and read after join, which orders the two accesses, so no lock is
  // needed. The worker's references to the parameters stay valid for the same reason.
  std::optional<base::Result<FetchOutcome>> result;
  try {
    std::thread worker([&] {
      try {
        result.emplace(core_fetch_worker(request, settings, stop));
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is caught here and
        // shown to the caller as an empty result.
        result.reset();
      }
    });
    worker.join();
  } catch (const std::exception& e) {
    // std::thread's constructor throws when the system cannot start a thread.
    return base::fail("Failed to start fetch thread", base::Error(e.what()));
  }
  if (!result) return base::fail("Fetch thread panicked");
  return std::move(*result);
}

}  // namespace

CoreFetchTool::CoreFetchTool(std::string name, std::string description, FetchSettings settings)
    : name_(std::move(name)), description_(std::move(description)), settings_(std::move(settings)) {}

CoreFetchTool::CoreFetchTool(const config::sections::ToolFetchConfig& section, FetchSettings settings)
    : CoreFetchTool(section.tool_name, section.description, std::move(settings)) {}

nlohmann::json CoreFetchTool::definition() const {
  return tool_definition(name_, description_, fetch_schema());
}

std::string CoreFetchTool::key_path(std::string_view raw_args, bool unrestricted) const {
  auto args = parse_fetch_args(raw_args);
  if (!args) {
    const nlohmann::json def = definition();
    return key_path_from_raw_args(name_, raw_args, &def, unrestricted);
  }
  return shorten_label(args->request.url);
}

ToolResult CoreFetchTool::run(const ToolCall& call) {
  const std::string key = key_path(call.raw_args, call.unrestricted);
  auto fail = [&](std::string_view message, nlohmann::json data) {
    return timed_failure(name_, kind(), operation(), message, std::move(data), key, call.elapsed());
  };
  auto args = parse_fetch_args(call.raw_args);
  if (!args) return fail(args.error().message, args_failure_data(call.raw_args));
  const CoreFetchRequest& request = args->request;

  auto url = base::url::parse_absolute_url(request.url);
  if (!url) return fail("Invalid URL format", nlohmann::json::object());
  FetchOutcome outcome;
  if (url->scheme != "http" && url->scheme != "https") {
    outcome = FetchOutcome{"",
                           request.url,
                           request.format,
                           0,
                           "Error: unsupported protocol",
                           "Only HTTP and HTTPS protocols are supported",
                           std::nullopt};
  } else {
    auto fetched = fetch_on_thread(request, settings_, call.stop);
    if (!fetched) return fail(fetched.error().message, nlohmann::json::object());
    outcome = std::move(*fetched);
  }

  ToolResult result;
  result.tool_name = name_;
  result.kind = kind();
  result.operation = operation();
  result.executed = true;
  result.success = !outcome.error;
  // Taken before the content is moved out below, so data() still sees the whole outcome.
  result.data = outcome.data();
  if (outcome.error) {
    result.stderr_text = *outcome.error;
    result.output_summary = outcome.summary;
  } else {
    result.stdout_text = std::move(outcome.content);
    // Reads the result's copy, because outcome.content has just been moved from.
    result.output_summary = default_output_summary(result.stdout_text);
  }
  result.input_summary = default_input_summary(key);
  result.response_summary = elapsed_summary(call.elapsed());
  result.key_path = key;
  return result;
}

}  // namespace libdrov::llm::tools::builtin
