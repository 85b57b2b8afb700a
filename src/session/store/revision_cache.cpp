/*
 * Keeps recently written revisions in one process-wide list behind a mutex, ordered from newest to
 * oldest. A save takes its entry out, works on it without the lock and puts an updated one back,
 * which also moves it to the front. The comparison functions decide whether a cached history is
 * still the start of a live one, and the size functions supply the byte counts that eviction works
 * with.
 */
#include "session/store/revision_cache.h"

#include <sqlite3.h>

#include <bit>
#include <list>
#include <mutex>
#include <utility>

namespace libdrov::session::store {
namespace {

using llm::models::OpenAiMessage;
using llm::models::OpenAiToolCall;

// Per message and per call, beyond the text bytes: the string and vector headers.
constexpr std::size_t kMessageOverhead = 128;
constexpr std::size_t kCallOverhead = 128;

// `bytes` is the sum of the entries' own `bytes`; every insertion and removal must change both
// under `mutex`.
struct Cache {
  std::mutex mutex;
  std::list<CachedRevision> entries;  // most recently kept first
  std::size_t bytes = 0;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// The caller holds the mutex, and must keep holding it while it uses the returned iterator. The
// list is short enough for a linear search.
std::list<CachedRevision>::iterator find(Cache& c, std::string_view database, std::string_view session_id) {
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
    if (it->database == database && it->session_id == session_id) return it;
  }
  return c.entries.end();
}

void erase(Cache& c, std::list<CachedRevision>::iterator it) {
  // Subtracted first, since the iterator is invalid once the entry is erased.
  c.bytes -= it->bytes;
  c.entries.erase(it);
}

// Same type and same value; an integer never equals a float, and floats compare by their bits so
// that 0.0 and -0.0, which print differently, differ. Binary values never match: their text is
// not the writer's concern here, and a mismatch only costs the full path.
bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::null: return true;
    case nlohmann::json::value_t::boolean: return a.get<bool>() == b.get<bool>();
    case nlohmann::json::value_t::number_integer: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    case nlohmann::json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case nlohmann::json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Walks both objects in step. The default nlohmann object is sorted by key, so equal objects
      // line up pair by pair whatever order their keys were inserted in.
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !same_json(x.value(), y.value())) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: return false;
  }
  return false;
}

// Strings by their length, every node by a fixed overhead; recursion as deep as the value.
std::size_t json_bytes(const nlohmann::json& value) {
  constexpr std::size_t kNodeOverhead = 16;
  std::size_t bytes = kNodeOverhead;
  switch (value.type()) {
    case nlohmann::json::value_t::string: return bytes + value.get_ref<const std::string&>().size();
    // For {"a":"xy"} this gives 16 for the object, 1 for the key and 16 + 2 for the string: 35
    // bytes.
    case nlohmann::json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it)
        bytes += it.key().size() + json_bytes(it.value());
      return bytes;
    case nlohmann::json::value_t::array:
      for (const auto& item : value) bytes += json_bytes(item);
      return bytes;
    case nlohmann::json::value_t::binary: return bytes + value.get_binary().size();
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::boolean:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::discarded: return bytes;
  }
  return bytes;
}

bool same_calls(const std::vector<OpenAiToolCall>& a, const std::vector<OpenAiToolCall>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].name != b[i].name || !same_json(a[i].arguments, b[i].arguments)) {
      return false;
    }
  }
  return true;
}

bool same_message(const OpenAiMessage& a, const OpenAiMessage& b) {
  if (a.role != b.role || a.content != b.content || a.tool_call_id != b.tool_call_id) return false;
  // An absent list and an empty one differ, as they do in the fingerprint, where one adds nothing
  // and the other "[]".
  if (a.tool_calls.has_value() != b.tool_calls.has_value()) return false;
  return !a.tool_calls || same_calls(*a.tool_calls, *b.tool_calls);
}

}  // namespace

std::string revision_cache_key(base::sqlite::Database& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  return file == nullptr ? std::string() : std::string(file);
}

std::optional<CachedRevision> take_cached_revision(std::string_view database, std::string_view session_id) {
  if (database.empty()) return std::nullopt;
  Cache& c = cache();
  const std::lock_guard lock(c.mutex);
  auto it = find(c, database, session_id);
  if (it == c.entries.end()) return std::nullopt;
  // Moving the entry out leaves its plain integer `bytes` readable, so `erase` still subtracts the
  // right amount from the total.
  std::optional<CachedRevision> out(std::move(*it));
  erase(c, it);
  return out;
}

void keep_cached_revision(CachedRevision entry) {
  // An entry over the budget is refused before the list is touched; if let in, it would push out
  // the others and then itself.
  if (entry.database.empty() || entry.bytes > kRevisionCacheBytes) return;
  Cache& c = cache();
  const std::lock_guard lock(c.mutex);
  // Two saves of one session may both come back with an entry; the later one replaces the earlier,
  // so a key occurs at most once.
  if (auto it = find(c, entry.database, entry.session_id); it != c.entries.end()) erase(c, it);
  c.bytes += entry.bytes;
  c.entries.push_front(std::move(entry));
  // Drops from the old end. The new entry alone is within both limits, so the loop stops before
  // reaching it: with 64 sessions held, a 65th removes just the oldest if the bytes fit.
  while (c.entries.size() > kRevisionCacheSessions || c.bytes > kRevisionCacheBytes) {
    erase(c, std::prev(c.entries.end()));
  }
}

void forget_cached_revision(std::string_view database, std::string_view session_id) {
  (void)take_cached_revision(database, session_id);
}

void clear_revision_cache() {
  Cache& c = cache();
  const std::lock_guard lock(c.mutex);
  c.entries.clear();
  c.bytes = 0;
}

std::size_t revision_cache_size() {
  Cache& c = cache();
  const std::lock_guard lock(c.mutex);
  return c.entries.size();
}

std::size_t cached_message_bytes(const OpenAiMessage& message) {
  // A message with 10 bytes of content and no tool calls counts as 138.
  std::size_t bytes = kMessageOverhead + message.content.size();
  if (message.tool_call_id) bytes += message.tool_call_id->size();
  if (message.tool_calls) {
    for (const auto& call : *message.tool_calls)
      bytes += kCallOverhead + call.id.size() + call.name.size() + json_bytes(call.arguments);
  }
  return bytes;
}

bool same_stored_messages(std::span<const OpenAiMessage> cached, std::span<const OpenAiMessage> fresh) {
  if (cached.size() != fresh.size()) return false;
  for (std::size_t i = 0; i < cached.size(); ++i) {
    if (!same_message(cached[i], fresh[i])) return false;
  }
  return true;
}

}  // namespace libdrov::session::store
