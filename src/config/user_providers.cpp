#include "config/user_providers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/app_dirs.h"
#include "base/fs/read_file.h"
#include "base/json/members.h"
#include "base/json/read.h"
#include "base/unicode.h"
#include "catalogue/config_llm_model.h"
#include "catalogue/config_llm_provider.h"
#include "config/load.h"
#include "config/user_file.h"
#include "logging/logging.h"

namespace libdrov::config {
namespace {

namespace unicode = base::unicode;
using base::json::string_member;
using nlohmann::json;

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

// The trimmed text, or `fallback` when it is blank.
std::string trimmed_or(std::string_view text, std::string_view fallback) {
  std::string t = trimmed(text);
  return t.empty() ? std::string(fallback) : t;
}

// The trimmed text, else the fallback when that is not blank, else none.
std::optional<std::string> trimmed_or_none(std::string_view text, std::string_view fallback) {
  std::string t = trimmed_or(text, fallback);
  if (unicode::trim(t).empty()) return std::nullopt;
  return t;
}

std::uint32_t saturate_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::string string_or_empty(const json& object, std::string_view key) {
  return std::string(string_member(object, key).value_or(""));
}

std::uint32_t stored_u32(const json& object, std::string_view key, std::uint64_t fallback) {
  if (const json* found = base::json::member(object, key)) {
    if (auto n = base::json::non_negative_integer(*found);
        n && *n <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(*n);
    }
  }
  return saturate_u32(fallback);
}

double stored_double(const json& object, std::string_view key, double fallback) {
  const json* found = base::json::member(object, key);
  return found != nullptr && found->is_number() ? found->get<double>() : fallback;
}

std::string stored_modality(const json& object, std::string_view key) {
  return trimmed_or(string_or_empty(object, key), "Text");
}

json float_value(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The model id of a stored entry: its own when not blank, else the catalogue's for its name.
std::optional<std::string> stored_model_id(const json& entry, std::string_view model_name) {
  std::string own = trimmed(string_or_empty(entry, "model_id"));
  if (!own.empty()) return own;
  return catalogue::resolve_provider_model(model_name);
}

UserProviderView view_of(const json& entry) {
  const std::string provider_id = string_or_empty(entry, "provider_id");
  const std::string model_name = string_or_empty(entry, "model_name");
  const std::optional<std::string> model_id = stored_model_id(entry, model_name);
  const catalogue::LlmModelConfig record =
      model_id ? catalogue::find_model_by_id(*model_id).value_or(catalogue::default_model_info(*model_id))
               : catalogue::resolve_model_info(model_name);
  const catalogue::LlmProviderPreset preset =
      catalogue::find_provider_preset(provider_id).value_or(catalogue::LlmProviderPreset{});
  const json* stream = base::json::member(entry, "is_stream_enable");
  return UserProviderView{
      .provider_brand = trimmed_or(string_or_empty(entry, "provider_brand"), preset.provider_brand),
      .provider_protocol =
          trimmed_or_none(string_or_empty(entry, "provider_protocol"), preset.provider_protocol),
      .provider_id = provider_id,
      .model_id = model_id,
      .model_name = model_name,
      .base_url = trimmed_or(string_or_empty(entry, "base_url"), preset.base_url),
      .api_key = string_or_empty(entry, "api_key"),
      .provider_desc = trimmed_or_none(string_or_empty(entry, "provider_desc"), preset.provider_desc),
      .is_stream_enable =
          stream != nullptr && stream->is_boolean() ? stream->get<bool>() : record.is_stream_enable,
      .context_window = stored_u32(entry, "context_window", record.context_window),
      .input_max_tokens = stored_u32(entry, "input_max_tokens", record.input_max_tokens),
      .output_max_tokens = stored_u32(entry, "output_max_tokens", record.output_max_tokens),
      .temperature = stored_double(entry, "temperature", record.sampling.temperature),
      .top_p = stored_double(entry, "top_p", record.sampling.top_p),
      .frequency_penalty = stored_double(entry, "frequency_penalty", record.sampling.frequency_penalty),
      .presence_penalty = stored_double(entry, "presence_penalty", record.sampling.presence_penalty),
      .modalities_input = stored_modality(entry, "modalities_input"),
      .modalities_output = stored_modality(entry, "modalities_output"),
  };
}

// A stored element that names a provider and a model (non-empty strings; blanks count).
bool listable(const json& entry) {
  auto non_empty = [&](std::string_view key) {
    auto text = string_member(entry, key);
    return text && !text->empty();
  };
  return entry.is_object() && non_empty("provider_id") && non_empty("model_name");
}

// Entries by id, in the order their ids first appeared.
class EntryMap {
 public:
  // Without an entry under `id`, one under `stored_as` is the entry replaced (and takes `id`).
  void put(std::string id, json entry, const std::optional<std::string>& stored_as = std::nullopt) {
    auto it = std::ranges::find(entries_, id, &std::pair<std::string, json>::first);
    if (it == entries_.end() && stored_as) {
      it = std::ranges::find(entries_, *stored_as, &std::pair<std::string, json>::first);
    }
    if (it != entries_.end()) {
      *it = {std::move(id), std::move(entry)};
    } else {
      entries_.emplace_back(std::move(id), std::move(entry));
    }
  }
  json to_array() && {
    json array = json::array();
    for (auto& [id, entry] : entries_) array.push_back(std::move(entry));
    return array;
  }

 private:
  std::vector<std::pair<std::string, json>> entries_;
};

// The id of a stored element that may be kept, or none for an invalid one.
std::optional<std::string> stored_id(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto provider_id = string_member(entry, "provider_id");
  auto model_name = string_member(entry, "model_name");
  if (!provider_id || !model_name || unicode::trim(*provider_id).empty() ||
      unicode::trim(*model_name).empty()) {
    return std::nullopt;
  }
  std::string model_id;
  if (auto own = string_member(entry, "model_id"); own && !unicode::trim(*own).empty()) {
    model_id = *own;
  } else {
    model_id = catalogue::resolve_provider_model(*model_name).value_or(std::string(*model_name));
  }
  return std::string(*provider_id) + ":" + model_id;
}

struct StoredForm {
  std::string id;
  json entry;
  // The id the file gives this entry when it holds it without a model id: by its model name as
  // written, which the lower-cased id of a model the catalogue does not know need not equal.
  std::optional<std::string> stored_as;
};

// The file object of a given entry, with its id; none when it names no provider or model.
std::optional<StoredForm> stored_form(const UserProviderInput& given) {
  const std::string provider_id = trimmed(given.provider_id);
  const std::string model_name = trimmed(given.model_name);
  if (provider_id.empty() || model_name.empty()) return std::nullopt;
  std::string model_id = trimmed(given.model_id.value_or(""));
  std::optional<std::string> stored_as;
  if (model_id.empty()) {
    if (auto known = catalogue::resolve_provider_model(model_name)) {
      model_id = std::move(*known);
    } else {
      model_id = unicode::to_lower(model_name);
      stored_as = provider_id + ":" + model_name;
    }
  }
  const catalogue::LlmModelConfig record =
      catalogue::find_model_by_id(model_id).value_or(catalogue::default_model_info(model_id));
  const catalogue::LlmProviderPreset preset =
      catalogue::find_provider_preset(provider_id).value_or(catalogue::LlmProviderPreset{});
  json entry = {
      {"provider_brand", trimmed_or(given.provider_brand, preset.provider_brand)},
      {"provider_protocol", trimmed_or(given.provider_protocol.value_or(""), preset.provider_protocol)},
      {"provider_id", provider_id},
      {"model_id", model_id},
      {"model_name", model_name},
      {"base_url", trimmed_or(given.base_url, preset.base_url)},
      {"api_key", given.api_key},
      {"provider_desc", trimmed_or(given.provider_desc.value_or(""), preset.provider_desc)},
      {"is_stream_enable", given.is_stream_enable.value_or(record.is_stream_enable)},
      {"context_window", given.context_window.value_or(saturate_u32(record.context_window))},
      {"input_max_tokens", given.input_max_tokens.value_or(saturate_u32(record.input_max_tokens))},
      {"output_max_tokens", given.output_max_tokens.value_or(saturate_u32(record.output_max_tokens))},
      {"temperature", float_value(given.temperature.value_or(record.sampling.temperature))},
      {"top_p", float_value(given.top_p.value_or(record.sampling.top_p))},
      {"frequency_penalty", float_value(given.frequency_penalty.value_or(record.sampling.frequency_penalty))},
      {"presence_penalty", float_value(given.presence_penalty.value_or(record.sampling.presence_penalty))},
      {"modalities_input", given.modalities_input.value_or("Text")},
      {"modalities_output", given.modalities_output.value_or("Text")},
  };
  return StoredForm{provider_id + ":" + model_id, std::move(entry), std::move(stored_as)};
}

// The default selection the runtime file itself stores, trimmed; none unless both are set.
std::optional<std::pair<std::string, std::string>> stored_default_selection() {
  auto text = base::fs::read_file(base::runtime_config_path());
  if (!text) return std::nullopt;
  auto root = base::json::parse(*text);
  if (!root) return std::nullopt;
  std::string provider_id = trimmed(string_member(*root, "default_provider_id").value_or(""));
  std::string model_id = trimmed(string_member(*root, "default_model_id").value_or(""));
  if (provider_id.empty() || model_id.empty()) return std::nullopt;
  return std::pair{std::move(provider_id), std::move(model_id)};
}

// Whether the entry is the selection, ASCII case ignored. The entry's own selection is compared,
// so an entry whose model the catalogue does not know (no model id; selected under its lower-cased
// name) is recognised too.
bool is_selection(const RuntimeProviderConfigPartial& entry, std::string_view provider_id,
                  std::string_view model_id) {
  const std::optional<ModelSelection> selection = selection_from_provider_entry(entry);
  return selection && selection->model_id &&
         unicode::eq_ignore_ascii_case(selection->provider_id, provider_id) &&
         unicode::eq_ignore_ascii_case(*selection->model_id, model_id);
}

// Refuses to delete the entry that the loaded configuration or the runtime file selects. Every
// entry of the provider id and model name is tested: a delete removes them all, and one model
// name may stand under several model ids.
base::Result<void> check_not_default(std::string_view provider_id, std::string_view model_name) {
  auto config = load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  auto named = [&](const RuntimeProviderConfigPartial& e) {
    return unicode::eq_ignore_ascii_case(e.provider_id, provider_id) &&
           unicode::eq_ignore_ascii_case(e.model_name, model_name);
  };
  auto any_selects = [&](std::string_view default_provider, std::string_view default_model) {
    return std::ranges::any_of(config->providers, [&](const RuntimeProviderConfigPartial& e) {
      return named(e) && is_selection(e, default_provider, default_model);
    });
  };
  const RuntimeConfig& runtime = config->runtime;
  if (runtime.default_provider_id && runtime.default_model_id &&
      any_selects(*runtime.default_provider_id, *runtime.default_model_id)) {
    return base::fail("Cannot delete the current or default model");
  }
  if (auto stored = stored_default_selection(); stored && any_selects(stored->first, stored->second)) {
    return base::fail("Cannot delete the current or default model (raw id check)");
  }
  return {};
}

// The identifiers of a stored element as loading reads them, enough for its selection.
RuntimeProviderConfigPartial identifiers_of(const json& element) {
  RuntimeProviderConfigPartial entry;
  entry.provider_id = trimmed(string_or_empty(element, "provider_id"));
  entry.model_id = trimmed(string_or_empty(element, "model_id"));
  entry.model_name = trimmed(string_or_empty(element, "model_name"));
  return entry;
}

// A provider list given in another form than an array (an object keyed by name, say) is not one
// loading reads; putting an array in its place would lose the entries it holds.
base::Result<void> check_provider_list(const json& root) {
  const json* providers = base::json::member(root, "providers");
  if (providers == nullptr || providers->is_array() || providers->is_null()) return {};
  return base::fail("Failed to parse user config: `providers` is not an array");
}

}  // namespace

base::Result<std::vector<UserProviderView>> load_user_providers() {
  auto root = read_user_file_root();
  if (!root) return std::unexpected(std::move(root.error()));
  std::vector<UserProviderView> views;
  if (!*root) return views;
  const json* providers = base::json::member(**root, "providers");
  if (providers == nullptr || !providers->is_array()) return views;
  for (const json& entry : *providers) {
    if (listable(entry)) views.push_back(view_of(entry));
  }
  return views;
}

base::Result<void> save_user_providers(const std::vector<UserProviderInput>& entries) {
  const auto lock = lock_user_file_to_create();
  if (!lock) return std::unexpected(lock.error());
  auto read = read_user_file_root_to_rewrite();
  if (!read) return std::unexpected(std::move(read.error()));
  json root = read->value_or(json::object());
  if (auto list = check_provider_list(root); !list) return list;
  EntryMap merged;
  if (auto it = root.find("providers"); it != root.end() && it->is_array()) {
    for (json& entry : *it) {
      if (auto id = stored_id(entry)) merged.put(std::move(*id), std::move(entry));
    }
  }
  for (const UserProviderInput& given : entries) {
    if (given.provider_id.ends_with("-env")) continue;
    if (auto form = stored_form(given))
      merged.put(std::move(form->id), std::move(form->entry), form->stored_as);
  }
  root["providers"] = std::move(merged).to_array();
  return write_user_file_root(root);
}

base::Result<void> delete_user_provider(std::string_view provider_id, std::string_view model_name) {
  const std::string pid = trimmed(provider_id);
  const std::string name = trimmed(model_name);
  if (pid.empty() || name.empty()) return {};
  logging::log_info("libdrov", "delete_user_provider attempt: deleting {}:{}", pid, name);
  if (auto allowed = check_not_default(pid, name); !allowed) return allowed;
  const auto lock = lock_existing_user_file();
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return {};
  auto read = read_user_file_root_to_rewrite();
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return {};
  json root = std::move(**read);
  if (auto list = check_provider_list(root); !list) return list;
  // The elements removed are tested against the stored default themselves: while loading does not
  // read the file, the configuration the guard above consulted holds none of them.
  const auto stored = stored_default_selection();
  json kept = json::array();
  if (auto it = root.find("providers"); it != root.end() && it->is_array()) {
    for (json& entry : *it) {
      const bool matches = entry.is_object() && trimmed(string_or_empty(entry, "provider_id")) == pid &&
                           trimmed(string_or_empty(entry, "model_name")) == name;
      if (!matches) {
        kept.push_back(std::move(entry));
      } else if (stored && is_selection(identifiers_of(entry), stored->first, stored->second)) {
        return base::fail("Cannot delete the current or default model (raw id check)");
      }
    }
  }
  root["providers"] = std::move(kept);
  return write_user_file_root(root);
}

}  // namespace libdrov::config
