/*
 * Checks how provider entries are read from the user's override file, completed from a model
 * catalogue, looked up and saved. Most cases wrap a JSON fragment in a `providers` list, read it,
 * and compare the entry with one built by `gpt4o` or `defaults` plus a small edit, or else compare
 * the exact failure text. Later tests cover the members around that list, the same completion from
 * TOML, lookup by provider and model, and the layout and mode of the saved file. The save test
 * finds its target through an environment variable, which must be set before the first save.
 */
#include "config/provider_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/record/read.h"
#include "unit/config/files_test_support.h"

namespace libdrov::config {
namespace {

namespace fs = std::filesystem;
using Entry = RuntimeProviderConfigPartial;

// An entry completed from the catalogue's gpt-4o record.
Entry gpt4o(std::function<void(Entry&)> edit = {}) {
  // These are the values the reader must fill in for an entry that gives just `p1` and `gpt-4o`.
  // The edit runs last, so a case can override any of them and states just its differences.
  Entry e;
  e.provider_id = "p1";
  e.model_id = "gpt-4o";
  e.is_stream_enable = true;
  e.context_window = 128000;
  e.input_max_tokens = 128000;
  e.output_max_tokens = 16400;
  e.sampling.temperature = 0;
  e.sampling.top_p = 1;
  e.sampling.frequency_penalty = 0;
  e.sampling.presence_penalty = 0;
  // Calling an empty std::function throws, so the default argument has to be skipped.
  if (edit) edit(e);
  return e;
}

// An entry made of the model defaults.
Entry defaults(std::function<void(Entry&)> edit = {}) {
  // The edits are layered: first the gpt-4o record, then the default counts, then the caller's
  // edit, which has the last word. Streaming and the sampling numbers are not touched here, so
  // both kinds of entry share them. Capturing by reference works because `gpt4o` calls the lambda
  // before it returns.
  return gpt4o([&](Entry& e) {
    e.model_id.clear();
    e.context_window = 131072;
    e.input_max_tokens = 131072;
    e.output_max_tokens = 65536;
    if (edit) edit(e);
  });
}

// An empty `error` marks a case that must succeed. The expected value is a list because it is
// compared with the whole `providers` member, which also shows that one fragment gives one entry.
struct Case {
  std::string name;
  std::string text;
  std::vector<Entry> expected;  // one entry read from `{"providers":[text]}`
  std::string error;            // or this failure text
};

// Columns in the failure texts count from the start of the wrapped document. `{"providers":[`
// takes 14 characters, so a fragment begins at column 15, which is where the bare `3` is reported.
// In `{"context_window":-1}` the number ends 20 characters into the fragment, at column 34. The
// array with nineteen values fails at column 94, where the last one stands: an entry takes
// eighteen.
TEST(ProviderEntryRead, CompletionAndFieldForms) {
  const std::vector<Case> cases = {
      {"trimmed ids, model id keeps its case",
       R"({"provider_id":"  p1 ","model_id":" GPT-4o\t","model_name":" gpt-4o "})",
       {gpt4o([](Entry& e) {
         // The catalogue record is found although the case differs, yet the id is stored as the
         // file has it, minus the surrounding blanks.
         e.model_id = "GPT-4o";
         e.model_name = "gpt-4o";
       })},
       ""},
      {"model id from a related name",
       R"({"provider_id":"p1","model_id":"  ","model_name":"openai/gpt-5.4"})",
       {gpt4o([](Entry& e) {
         // A blank model id counts as missing, so it is derived from the model name, here without
         // the `openai/` prefix. The token counts then come from the record of gpt-5.4 and not
         // from the defaults.
         e.model_id = "gpt-5.4";
         e.model_name = "openai/gpt-5.4";
         e.context_window = 1048576;
         e.input_max_tokens = 1048576;
         e.output_max_tokens = 131072;
       })},
       ""},
      {"unknown name gives the defaults",
       R"({"provider_id":"p1","model_name":"no-such-model"})",
       {defaults([](Entry& e) { e.model_name = "no-such-model"; })},
       ""},
      {"unknown id keeps the id",
       R"({"provider_id":"p1","model_id":"Mine-1"})",
       {defaults([](Entry& e) { e.model_id = "Mine-1"; })},
       ""},
      {"file values win, zero included",
       R"({"provider_id":"p1","model_id":"gpt-4o","context_window":0,"output_max_tokens":7,)"
       R"("is_stream_enable":false,"temperature":"0.5","top_p":2,"presence_penalty":-1.5})",
       {gpt4o([](Entry& e) {
         // Zero is a value and not a sign of absence, so it must not be replaced by the
         // catalogue's 128000. Fields are completed one by one: `input_max_tokens` stays at 128000
         // even though the context window is 0.
         e.context_window = 0;
         e.output_max_tokens = 7;
         e.is_stream_enable = false;
         e.sampling.temperature = 0.5;
         e.sampling.top_p = 2;
         e.sampling.presence_penalty = -1.5;
       })},
       ""},
      {"null numbers take the catalogue",
       R"({"provider_id":"p1","model_id":"gpt-4o","context_window":null})",
       {gpt4o()},
       ""},
      {"modalities trimmed or Text",
       R"({"provider_id":"p1","model_id":"gpt-4o","modalities_input":"  ","modalities_output":" Text,Image "})",
       {gpt4o([](Entry& e) { e.modalities_output = "Text,Image"; })},
       ""},
      {"secrets and urls kept as written",
       R"({"provider_id":"p1","model_id":"gpt-4o","api_key":" k ","base_url":" http://x/ ","provider_desc":" d",)"
       R"("provider_brand":" B ","provider_protocol":" OpenAI "})",
       {gpt4o([](Entry& e) {
         // The key, the url and the description keep their blanks, while the brand and the
         // protocol are trimmed. Letter case is kept in both groups.
         e.api_key = " k ";
         e.base_url = " http://x/ ";
         e.provider_desc = " d";
         e.provider_brand = "B";
         e.provider_protocol = "OpenAI";
       })},
       ""},
      {"array form",
       R"(["openai","openai","p1","gpt-4o"])",
       {gpt4o([](Entry& e) {
         // Values in an array go by position: brand, protocol, provider id, model id. The array
         // may stop early, and the missing tail is completed as absent keys would be.
         e.provider_brand = "openai";
         e.provider_protocol = "openai";
       })},
       ""},
      {"absent provider id is empty",
       R"({"model_id":"gpt-4o"})",
       {gpt4o([](Entry& e) { e.provider_id.clear(); })},
       ""},
      {"sampling words",
       R"({"provider_id":"p1","model_id":"gpt-4o","temperature":"-INF","top_p":"+1e2"})",
       {gpt4o([](Entry& e) {
         // Number texts allow a leading plus sign and infinity in any letter case, but a leading
         // blank is refused by a later case.
         e.sampling.temperature = -std::numeric_limits<double>::infinity();
         e.sampling.top_p = 100;
       })},
       ""},
      {"number texts beyond the range of a float",
       R"({"provider_id":"p1","model_id":"gpt-4o","temperature":"1)" + std::string(310, '0') +
           R"(","top_p":"1)" + std::string(320, '0') + R"(e-5","frequency_penalty":"0.)" +
           std::string(330, '0') + R"(1","presence_penalty":"-1e400"})",
       {gpt4o([](Entry& e) {
         // A double ends near 1.8e308, so 1 followed by 310 zeros becomes infinity. The second
         // text is 1e320 times 1e-5, that is 1e315, which is still too large. The third is 1e-331,
         // below the smallest double of about 4.9e-324, and becomes 0. Being out of range is
         // therefore not a failure.
         e.sampling.temperature = std::numeric_limits<double>::infinity();
         e.sampling.top_p = std::numeric_limits<double>::infinity();
         e.sampling.frequency_penalty = 0;
         e.sampling.presence_penalty = -std::numeric_limits<double>::infinity();
       })},
       ""},
      {"negative count",
       R"({"context_window":-1})",
       {},
       "invalid value: integer `-1`, expected u64 at line 1 column 34"},
      {"fraction in a count",
       R"({"context_window":1.5})",
       {},
       "invalid type: floating point `1.5`, expected u64 at line 1 column 35"},
      {"blank before a number text",
       R"({"temperature":" 0.5"})",
       {},
       "invalid float literal at line 1 column 35"},
      {"empty number text",
       R"({"temperature":""})",
       {},
       "cannot parse float from empty string at line 1 column 31"},
      {"flag for a number",
       R"({"top_p":true})",
       {},
       "invalid type: boolean `true`, expected a float or integer at line 1 column 27"},
      {"null text",
       R"({"provider_id":null})",
       {},
       "invalid type: null, expected a string at line 1 column 33"},
      {"duplicate key",
       R"({"api_key":"a","api_key":"b"})",
       {},
       "duplicate field `api_key` at line 1 column 38"},
      {"entry not a record",
       R"(3)",
       {},
       "invalid type: integer `3`, expected struct RuntimeProviderConfigPartial at line 1 column 15"},
      {"nineteen values",
       R"(["","","","","","","","",null,null,null,null,null,null,null,null,"Text","Text",1])",
       {},
       "trailing characters at line 1 column 94"},
  };
  for (const auto& c : cases) {
    const auto r = user_override_config_from_json("{\"providers\":[" + c.text + "]}");
    // Failures are compared through `message` alone. The `continue` keeps a failed result from
    // being dereferenced further down.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    ASSERT_TRUE(r->providers) << c.name;
    EXPECT_EQ(*r->providers, c.expected) << c.name;
  }
}

// Null and absent both give no list, while `[]` gives a list of length 0. A member that was null
// still counts as seen, so a second `providers` is a duplicate, reported at column 29 where the
// repeated key ends. `mcpServers` and `mcp_servers` are two spellings of one field and clash in
// the same way.
TEST(UserOverrideConfigRead, Members) {
  struct Row {
    std::string name, text;
    std::optional<std::size_t> providers;  // the list's length, none for no list
    // An empty vector would mean a map without servers, so the missing map needs a mark of its
    // own. Rows with an error leave this empty, and it is not compared for them.
    std::vector<std::string> servers;      // server names; {"-"} for no map
    std::string error;
  };
  const std::vector<Row> rows = {
      {"empty object", "{}", std::nullopt, {"-"}, ""},
      {"empty list is a list", R"({"providers":[]})", 0, {"-"}, ""},
      {"null members", R"({"providers":null,"mcpServers":null})", std::nullopt, {"-"}, ""},
      {"other members skipped", R"({"x":[1,{"y":2}],"providers":[{}]})", 1, {"-"}, ""},
      {"both spellings",
       R"({"mcpServers":{},"mcp_servers":{}})",
       std::nullopt,
       {},
       "duplicate field `mcp_servers` at line 1 column 30"},
      {"providers twice after null",
       R"({"providers":null,"providers":[]})",
       std::nullopt,
       {},
       "duplicate field `providers` at line 1 column 29"},
      {"later server of a name wins",
       R"({"mcp_servers":{"a":{"command":"x"},"a":{"command":"y"}}})",
       std::nullopt,
       {"a"},
       ""},
      {"providers not a list",
       R"({"providers":{}})",
       std::nullopt,
       {},
       "invalid type: map, expected a sequence at line 1 column 13"},
      {"servers not a map",
       R"({"mcpServers":[]})",
       std::nullopt,
       {},
       "invalid type: sequence, expected a map at line 1 column 14"},
      {"array form", R"([[], null])", 0, {"-"}, ""},
      {"array form too short",
       R"([[]])",
       std::nullopt,
       {},
       "invalid length 1, expected struct UserOverrideConfig with 2 elements at line 1 column 4"},
      {"syntax error", "{\n  \"providers\": [,]\n}", std::nullopt, {}, "expected value at line 2 column 17"},
  };
  for (const auto& row : rows) {
    const auto r = user_override_config_from_json(row.text);
    if (!row.error.empty()) {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error().message, row.error) << row.name;
      continue;
    }
    ASSERT_TRUE(r) << row.name << ": " << r.error().message;
    // Comparing optionals keeps "no list" apart from "a list of length 0", which a plain length
    // would merge.
    EXPECT_EQ(r->providers ? std::optional(r->providers->size()) : std::nullopt, row.providers) << row.name;
    std::vector<std::string> names;
    if (!r->mcp_servers) names.push_back("-");
    if (r->mcp_servers) {
      for (const auto& [name, server] : *r->mcp_servers) names.push_back(name);
    }
    EXPECT_EQ(names, row.servers) << row.name;
  }
}

// A record holding a provider list, as the configuration document does.
struct Doc {
  std::vector<Entry> providers;
  // `read_with` hands the list to ProviderEntryList, so the entries are completed as they are read
  // and do not stay as the bare fields of the text.
  static constexpr auto kRecord = base::record::describe<Doc>(
      "struct Doc",
      base::record::field("providers", &Doc::providers).read_with<ProviderEntryList>().or_default());
};

// The first entry shows trimming and a number given as text. The second has an unknown model name,
// so it takes the defaults but keeps its own context window of 5, while `input_max_tokens` stays
// at 131072.
TEST(ProviderEntryRead, TomlListCompletesEveryEntry) {
  const auto r = base::record::read_toml<Doc>(
      "[[providers]]\nprovider_id = \" p1 \"\nmodel_id = \"gpt-4o\"\ntemperature = \"0.25\"\n\n"
      "[[providers]]\nprovider_id = \"p1\"\nmodel_name = \"no-such\"\ncontext_window = 5\n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->providers, (std::vector<Entry>{gpt4o([](Entry& e) { e.sampling.temperature = 0.25; }),
                                              defaults([](Entry& e) {
                                                e.model_name = "no-such";
                                                e.context_window = 5;
                                              })}));
  const auto wrong = base::record::read_toml<Doc>("providers = 3\n");
  ASSERT_FALSE(wrong);
  // The TOML message has more in it than this sentence, so the test searches for the sentence
  // instead of comparing the whole text.
  EXPECT_NE(wrong.error().message.find("invalid type: integer `3`, expected a sequence"), std::string::npos)
      << wrong.error().message;
}

// Two entries share provider and model, and the first in the list must win. The third is found by
// its model name, as its model id is still `gpt-4o`. Folding covers ASCII letters alone: `Pé`
// finds `pé`, but `pÉ` does not, because É and é differ outside ASCII. Blanks and prefixes do not
// match either.
TEST(ProviderEntryFind, ExactAndIgnoringAsciiCase) {
  const std::vector<Entry> list = {
      gpt4o([](Entry& e) {
        e.provider_id = "p1";
        e.model_name = "gpt-4o";
        e.api_key = "first";
      }),
      gpt4o([](Entry& e) {
        e.provider_id = "p1";
        e.model_name = "gpt-4o";
        e.api_key = "second";
      }),
      gpt4o([](Entry& e) {
        e.provider_id = "pé";
        e.model_name = "Ünï";
        e.api_key = "third";
      }),
  };
  struct Row {
    std::string provider, model;
    bool ignore_case;
    std::string found;  // api_key of the entry found, "" for none
  };
  const std::vector<Row> rows = {
      {"p1", "gpt-4o", false, "first"}, {"P1", "gpt-4o", false, ""}, {"p1", "gpt-4o ", false, ""},
      {"P1", "GPT-4O", true, "first"},  {"pÉ", "Ünï", true, ""},     {"PÉ", "ünï", true, ""},
      {"Pé", "Ünï", true, "third"},     {"p1", "gpt-4", true, ""},
  };
  for (const auto& row : rows) {
    const auto e = row.ignore_case ? find_provider_entry_ignore_case(list, row.provider, row.model)
                                   : find_provider_entry(list, row.provider, row.model);
    // The empty string can stand for "not found" because each entry in the list has a key that is
    // not empty.
    EXPECT_EQ(e ? e->api_key : "", row.found) << row.provider << " " << row.model;
  }
  EXPECT_EQ(provider_entry_key(list[0]), "p1:gpt-4o");
  EXPECT_EQ(provider_entry_clone(list[2]), list[2]);
}

// The rewritten user file is what JSON.stringify(value, null, 2) makes of the same value.
TEST(UserConfigSave, MatchesNodeStringifyAndIsPrivate) {
  // Nothing in the test makes the `user-save` directory, so saving has to work without that
  // preparation.
  const fs::path file = fs::current_path() / "user-save" / "drovane.json";
  ::setenv("DROVANE_CONFIG_FILE", file.c_str(), 1);
  const std::vector<std::string> documents = {
      "{}",
      R"({"providers":[],"mcpServers":{}})",
      R"({"providers":[{"provider_id":"p1","model_name":"gpt-4o","api_key":" k\"\\\n","temperature":0.7,)"
      R"("context_window":128000,"top_p":-0.5,"tags":["é","中",true,null]}],)"
      R"("mcpServers":{"fs":{"command":"npx","args":["-y","x"],"env":{"B":"2","A":"1"}}},"zeta":{"b":1,"a":[{}]}})",
  };
  for (const auto& doc : documents) {
    ASSERT_TRUE(save_user_config_json(nlohmann::json::parse(doc)));
    const auto written = testing::read_file(file);
    ASSERT_TRUE(written);
    // Node keeps the order of the keys as written, which is the sorted order here.
    EXPECT_EQ(*written, testing::node_pretty(*written)) << doc;
    // nlohmann::json compares objects without regard to the order in which keys were written. This
    // check therefore covers the content, and the one above it covers layout and escapes.
    EXPECT_EQ(nlohmann::json::parse(*written), nlohmann::json::parse(doc));
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` also carries. What remains must be exactly
  // read and write for the owner, since the file can hold API keys.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::unsetenv("DROVANE_CONFIG_FILE");
}

}  // namespace
}  // namespace libdrov::config
