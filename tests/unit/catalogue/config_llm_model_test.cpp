/*
 * Pins how model names are turned into catalogue records and token limits, and how the two TOML
 * texts behind them are read. The first tests run on the shipped catalogue: one raw name goes
 * through each of the lookups, and every result is compared with a record built by hand. The later
 * tests pass small TOML texts and made-up defaults to the builder, so they don't depend on the
 * shipped data. Failures are compared down to the caret line, which makes the wording and the
 * source position part of what callers can rely on.
 */
#include "catalogue/config_llm_model.h"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace libdrov::catalogue {
namespace {

// Builds the record a lookup should return for a shipped model. The sampling values and the stream
// flag are fixed here because the shipped models used below share them; a model with other values
// can't be built with this helper alone.
LlmModelConfig record(std::string id, std::vector<std::string> related, std::string note, std::string inc,
                      std::uint64_t context, std::uint64_t input, std::uint64_t output) {
  LlmModelConfig r;
  r.model_id = std::move(id);
  r.related_model_name_list = std::move(related);
  r.model_note = std::move(note);
  r.provider_inc = std::move(inc);
  r.context_window = context;
  r.input_max_tokens = input;
  r.output_max_tokens = output;
  r.sampling.temperature = 0;
  r.sampling.top_p = 1;
  r.sampling.frequency_penalty = 0;
  r.sampling.presence_penalty = 0;
  r.is_stream_enable = true;
  return r;
}

// Expected result for a name the catalogue doesn't hold. The typed name appears only in the
// related list while the id, note and maker stay at their initial values. Temperature and both
// penalties are left alone too, so their initial values have to equal the zeros of the shipped
// defaults.
LlmModelConfig defaults_for(std::vector<std::string> related) {
  LlmModelConfig r;
  r.related_model_name_list = std::move(related);
  r.context_window = 131072;
  r.input_max_tokens = 131072;
  r.output_max_tokens = 65536;
  r.sampling.top_p = 1;
  r.is_stream_enable = true;
  return r;
}

const LlmModelConfig kGpt4o = record("gpt-4o", {"gpt-4o"}, "GPT-4o", "OpenAI", 128000, 128000, 16400);
// The one record here with several related names, so it serves the alias, prefix and threading
// cases.
const LlmModelConfig kGpt54 = record("gpt-5.4", {"gpt-5.4", "openai/gpt-5.4", "openai/gpt-5.4-pro"},
                                     "GPT-5.4", "OpenAI", 1048576, 1048576, 131072);
const LlmModelConfig kMiniMaxM25 =
    record("minimax-m2.5", {"MiniMax-M2.5"}, "MiniMax-M2.5", "MiniMax", 196608, 196608, 65536);
// Its name is also listed as a related name by the minimax-m2-v2 record, which makes it the test
// of who wins when a name is both an id and an alias.
const LlmModelConfig kMiniMaxM2 =
    record("minimax-m2", {"MiniMax-M2"}, "MiniMax-M2", "MiniMax", 196608, 196608, 65536);
// The input limit, 16400, is larger than the context window, 16000. Both come back as given;
// neither value is cut down to fit the other.
const LlmModelConfig kGpt35 =
    record("gpt-3.5-turbo", {"gpt-3.5-turbo"}, "GPT-3.5 Turbo", "OpenAI", 16000, 16400, 4100);

struct LookupCase {
  std::string name;
  std::string input;
  std::optional<std::string> key;  // resolve_provider_model
  // Filled for every input: with no match this is the defaults record, so an unknown name isn't an
  // error for this lookup.
  LlmModelConfig info;             // resolve_model_info
  // True only where the whole input, trimmed and in lower case, is itself an id. Related names and
  // prefixed names give false even when the key above is found, as "openai/gpt-5.4" does.
  bool found_by_id;                // find_model_by_id finds `info`
  // Not tied to the key: "nosuchprovider:gpt-4o" has no key, yet its limit is gpt-4o's, 16400 *
  // 1.2 = 19680. A name that leads nowhere gets the default 65536 * 1.2, rounded down to 78643.
  std::uint64_t chunk_limit;       // tool_chunk_limit
};

TEST(ModelCatalogue, LooksNamesUp) {
  const std::vector<LookupCase> cases = {
      {"plain id", "gpt-4o", "gpt-4o", kGpt4o, true, 19680},
      {"upper case", "GPT-4o", "gpt-4o", kGpt4o, true, 19680},
      {"blanks around", " \tgpt-4o\n", "gpt-4o", kGpt4o, true, 19680},
      {"id kept in lower case, related in its own case", "MiniMax-M2.5", "minimax-m2.5", kMiniMaxM25, true,
       78643},
      {"related name", "openai/gpt-5.4", "gpt-5.4", kGpt54, false, 157286},
      {"second related name", "OpenAI/GPT-5.4-Pro", "gpt-5.4", kGpt54, false, 157286},
      {"preset prefix", "openrouter:openai/gpt-5.4", "gpt-5.4", kGpt54, false, 157286},
      {"environment prefix", "anthropic-env:OPENAI/GPT-5.4", "gpt-5.4", kGpt54, false, 157286},
      {"blanks around both parts", " openai : gpt-3.5-turbo ", "gpt-3.5-turbo", kGpt35, false, 4920},
      // The limit drops any prefix; the lookup only a preset's or an environment entry's.
      {"unknown prefix", "nosuchprovider:gpt-4o", std::nullopt, defaults_for({"nosuchprovider:gpt-4o"}),
       false, 19680},
      {"preset id and colon only", "openai:", std::nullopt, defaults_for({"openai:"}), false, 78643},
      {"prefix in other case is no preset", "OpenAI:gpt-4o", std::nullopt, defaults_for({"OpenAI:gpt-4o"}),
       false, 19680},
      // An identifier match comes before the alias index; the index gives ids first too.
      {"id claimed as another model's related name", "MiniMax-M2", "minimax-m2", kMiniMaxM2, true, 78643},
      {"outside the catalogue", "no-such-model", std::nullopt, defaults_for({"no-such-model"}), false, 78643},
      {"empty", "", std::nullopt, defaults_for({}), false, 78643},
      {"blanks only", "  \t ", std::nullopt, defaults_for({}), false, 78643},
  };
  // All four lookups get the same raw input, so a row also shows where they disagree about
  // trimming, case, prefixes and aliases.
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_provider_model(c.input), c.key);
    EXPECT_EQ(resolve_model_info(c.input), c.info);
    EXPECT_EQ(find_model_by_id(c.input), c.found_by_id ? std::optional(c.info) : std::nullopt);
    EXPECT_EQ(tool_chunk_limit(c.input), c.chunk_limit);
  }
}

TEST(ModelCatalogue, ChunkLimits) {
  struct Case {
    std::optional<std::string> name;
    std::uint64_t limit;
  };
  // Each limit is six fifths of the model's output limit, rounded down. An absent name takes the
  // default output limit, as an unknown one does. For gpt-3.5-turbo 4100 gives 4920, and for
  // MiniMax-M2-v2 131072 gives 157286. The "x:" row shows that a prefix needn't belong to a known
  // provider to be dropped.
  const std::vector<Case> cases = {
      {std::nullopt, 78643}, {"gpt-3.5-turbo", 4920}, {"kimi-for-coding", 314572}, {"o3", 120000},
      {"gpt-4", 39360},      {"deepseek-chat", 9830}, {"x:claude-opus-4", 39321},  {"MiniMax-M2-v2", 157286},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    // Both arms of the conditional need the same optional type, hence the spelled-out conversion.
    // The view points into the case's own string, which outlives the call.
    EXPECT_EQ(tool_chunk_limit(c.name ? std::optional<std::string_view>(*c.name) : std::nullopt), c.limit);
  }
  struct Limit {
    std::uint64_t output;
    std::uint64_t chunk;
  };
  // The edges of the rule: 0 is raised to 1, so a limit is never zero; 1 and 2 give 1.2 and 2.4,
  // rounded down; 5 is the first value here to gain a whole unit. The largest 64-bit value stays
  // as it is, since six fifths of it would not fit.
  for (const Limit& l : std::vector<Limit>{{0, 1},
                                           {1, 1},
                                           {2, 2},
                                           {5, 6},
                                           {65536, 78643},
                                           {18446744073709551615ull, 18446744073709551615ull}}) {
    EXPECT_EQ(chunk_limit_of(l.output), l.chunk) << l.output;
  }
}

TEST(ModelCatalogue, HoldsTheShippedRecords) {
  const ModelCatalogueMap& catalogue = model_catalogue();
  EXPECT_EQ(catalogue.size(), 92u);
  std::size_t related = 0;
  for (const auto& [key, r] : catalogue) {
    // The map key repeats the record's id, so code that holds only a record can find its entry
    // again.
    EXPECT_EQ(key, r.model_id);
    EXPECT_FALSE(r.related_model_name_list.empty()) << key;
    related += r.related_model_name_list.size();
  }
  // Two records list extra names: gpt-5.4 two more; MiniMax-M2-v2 one other than itself.
  EXPECT_EQ(related, 94u);
  // 92 ids plus the two extra names of gpt-5.4. The related name of minimax-m2-v2 adds no key,
  // because in lower case it is already the id of another record. A change in the shipped models
  // has to be carried into all of these counts.
  EXPECT_EQ(model_alias_index().size(), 94u);
  EXPECT_EQ(model_alias_index().at("minimax-m2"), "minimax-m2");
  EXPECT_EQ(catalogue.at("minimax-m2-v2"),
            record("minimax-m2-v2", {"MiniMax-M2"}, "MiniMax-M2", "MiniMax", 204800, 204800, 131072));
  // Values go by position: stream flag, context window, input limit, output limit, temperature,
  // top_p, frequency penalty, presence penalty.
  LlmModelDefuaultConfig expected{true, 131072, 131072, 65536, 0, 1, 0, 0};
  EXPECT_EQ(model_defaults(), expected);
  // The name is trimmed before it goes into the related list.
  EXPECT_EQ(default_model_info("  some-model "), defaults_for({"some-model"}));
}

TEST(ModelCatalogue, LookupsHandOutCopies) {
  auto first = resolve_model_info("gpt-4o");
  // Changes a nested list as well as a plain number, so shared storage at either depth would show
  // in the next lookup.
  first.related_model_name_list.push_back("changed");
  first.context_window = 1;
  EXPECT_EQ(resolve_model_info("gpt-4o"), kGpt4o);
  EXPECT_EQ(model_record_clone(kGpt54), kGpt54);
}

// Run alone in its process (one process per test), so these threads race the first build.
TEST(ModelCatalogue, ConcurrentFirstLookupsSeeOneRecord) {
  constexpr int kThreads = 16;
  // Holds every thread until the last one has arrived. The count must equal the number of threads
  // started, or they would wait forever.
  std::latch start(kThreads);
  // Sized before the threads start: each thread writes only its own element, so no lock is needed,
  // and the vector must not grow while they run.
  std::vector<LlmModelConfig> seen(kThreads);
  std::vector<const LlmModelConfig*> shared(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Even threads go through the prefix and the alias index, odd ones match the id directly, so
      // the first use of both structures is raced.
      seen[i] = resolve_model_info(i % 2 == 0 ? "openrouter:openai/gpt-5.4" : "GPT-5.4");
      shared[i] = &model_catalogue().at("gpt-5.4");
    });
  }
  // Joining comes before any read of the results; it is what makes the threads' writes visible
  // here.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], kGpt54) << i;
    // Equal addresses mean that all threads saw one and the same map, and not equal copies of it.
    EXPECT_EQ(shared[i], shared[0]) << i;
  }
}

// Every value differs from the shipped default for the same field, and no two numbers are equal. A
// builder that used the shipped defaults or mixed up two fields would therefore be noticed.
const LlmModelDefuaultConfig kTestDefaults{false, 100, 90, 80, 0.5, 0.9, 0.1, 0.2};

struct BuildCase {
  std::string name;
  std::string text;
  std::vector<LlmModelConfig> records;  // in the order the keys first appear
};

// Expected record for an entry that gives little more than its names. The numbers repeat
// kTestDefaults and must change with it; the stream flag keeps its initial value, which has to
// match the false there. Ids are passed in lower case, related names in the spelling of the entry.
LlmModelConfig from_defaults(std::string id, std::vector<std::string> related) {
  LlmModelConfig r;
  r.model_id = std::move(id);
  r.related_model_name_list = std::move(related);
  r.context_window = 100;
  r.input_max_tokens = 90;
  r.output_max_tokens = 80;
  r.sampling.temperature = 0.5;
  r.sampling.top_p = 0.9;
  r.sampling.frequency_penalty = 0.1;
  r.sampling.presence_penalty = 0.2;
  return r;
}

TEST(ModelCatalogue, BuildsRecordsFromEntries) {
  // Each setting differs from kTestDefaults, so a key that was ignored would show up as the
  // default.
  LlmModelConfig given = from_defaults("full", {"Full"});
  given.model_note = "Full Model";
  given.provider_inc = "Maker";
  given.is_stream_enable = true;
  given.context_window = 7;
  given.input_max_tokens = 6;
  given.output_max_tokens = 5;
  given.sampling.temperature = 1;
  given.sampling.top_p = 0.25;
  given.sampling.frequency_penalty = -1;
  given.sampling.presence_penalty = 2;
  // In the replacement case the entries are Dup, other, dUP. The key "dup" keeps its first place
  // in the order, but the record is the later one as a whole: its context window is the default
  // 100, not the 1 of the earlier entry, and its related name is "dUP".
  const std::vector<BuildCase> cases = {
      {"empty document", "", {}},
      {"version only", "llm_model_version = 1\n", {}},
      {"model_name stands in for a missing model_id",
       "[[llm_model_list]]\nmodel_name = ' Named '\n",
       {from_defaults("named", {"Named"})}},
      {"an empty model_id drops the entry even with a model_name",
       "[[llm_model_list]]\nmodel_id = ''\nmodel_name = 'x'\n[[llm_model_list]]\nmodel_id = '  '\n",
       {}},
      {"related names trimmed, blank and repeated ones dropped",
       "[[llm_model_list]]\nmodel_id = 'm'\nrelated_model_name_list = ['A', ' a ', '', 'B', '  ', 'b']\n",
       {from_defaults("m", {"A", "B"})}},
      {"the second spelling of the related list",
       "[[llm_model_list]]\nmodel_id = 'M'\nincluded_model_name_list = ['x']\n",
       {from_defaults("m", {"x"})}},
      {"blank notes and makers become absent",
       "[[llm_model_list]]\nmodel_id = 'm'\nmodel_note = '  '\nprovider_inc = ''\n",
       {from_defaults("m", {"m"})}},
      {"a later entry differing in case replaces the earlier record",
       "[[llm_model_list]]\nmodel_id = 'Dup'\ncontext_window = 1\n[[llm_model_list]]\nmodel_id = 'other'\n"
       "[[llm_model_list]]\nmodel_id = 'dUP'\n",
       {from_defaults("dup", {"dUP"}), from_defaults("other", {"other"})}},
      {"every key given",
       "[[llm_model_list]]\nmodel_id = ' FULL '\nrelated_model_name_list = ['Full']\nmodel_note = ' Full "
       "Model '\n"
       "provider_inc = 'Maker'\nis_stream_enable = true\ncontext_window = 7\ninput_max_tokens = 6\n"
       "output_max_tokens = 5\ntemperature = 1\ntop_p = 0.25\nfrequency_penalty = -1\npresence_penalty = "
       "2.0\n"
       "unknown = { a = 1 }\n",
       {given}},
      {"an array of values, trailing ones absent",
       "llm_model_list = [['arr', 'ignored', ['Arr'], 'Note']]\n",
       {[] {
         // Array values go by position: id, name, related list, note. The name is passed over
         // because an id is present, and the fields after the note take the defaults.
         auto r = from_defaults("arr", {"Arr"});
         r.model_note = "Note";
         return r;
       }()}},
      {"inline tables", "llm_model_list = [{ model_id = 'i', output_max_tokens = 3 }]\n", {[] {
         auto r = from_defaults("i", {"i"});
         r.output_max_tokens = 3;
         return r;
       }()}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_model_catalogue(c.text, kTestDefaults);
    // Stops the test here, since the lines below read the built value.
    ASSERT_TRUE(built.has_value()) << built.error().chain();
    std::vector<LlmModelConfig> records;
    // The order comes from the separate key list, as the check must not depend on how the record
    // map iterates.
    for (const std::string& key : built->keys_in_order) records.push_back(built->records.at(key));
    EXPECT_EQ(records, c.records);
    // Catches a record that sits in the map but is missing from the key list, which the comparison
    // above can't see.
    EXPECT_EQ(built->records.size(), c.records.size());
  }
}

TEST(ModelCatalogue, AliasIndexGivesIdsBeforeRelatedNames) {
  // The first entry claims "second" before that id appears, and two entries claim "shared" in
  // different case. The id wins the first contest whatever the order; between related names the
  // earlier entry wins.
  const std::string text =
      "[[llm_model_list]]\nmodel_id = 'first'\nrelated_model_name_list = ['second', 'Shared']\n"
      "[[llm_model_list]]\nmodel_id = 'second'\n"
      "[[llm_model_list]]\nmodel_id = 'third'\nrelated_model_name_list = ['shared', 'Third-Alias']\n";
  auto built = build_model_catalogue(text, kTestDefaults);
  ASSERT_TRUE(built.has_value());
  const ModelAliasIndex expected = {{"first", "first"},
                                    {"second", "second"},
                                    {"third", "third"},
                                    {"shared", "first"},
                                    {"third-alias", "third"}};
  // Built several times because the winner of a contested name must be the same on each build.
  for (int run = 0; run < 3; ++run) EXPECT_EQ(build_model_alias_index(*built), expected);
}

TEST(ModelCatalogue, ReadingFailures) {
  struct Case {
    std::string name;
    std::string text;
    std::string failure;
  };
  // Each text fails on the type or range of a value, or on a clash of keys, before the missing ids
  // in some of them matter. A wrong value is underlined itself: top_p = "1" has its value at
  // column 9, three characters wide. Two spellings of one key concern the whole entry, so its
  // header is underlined and the main spelling is named.
  const std::vector<Case> cases = {
      {"sampling value as a string", "[[llm_model_list]]\nmodel_id = 'm'\ntop_p = \"1\"\n",
       "ConfigModels.toml must be valid TOML: TOML parse error at line 3, column 9\n  |\n3 | top_p = \"1\"\n"
       "  |         ^^^\nexpected int/float, got String(\"1\")\n"},
      {"sampling value as a boolean", "[[llm_model_list]]\ntemperature = true\n",
       "ConfigModels.toml must be valid TOML: TOML parse error at line 2, column 15\n  |\n2 | temperature = "
       "true\n"
       "  |               ^^^^\nexpected int/float, got Boolean(true)\n"},
      {"negative limit", "[[llm_model_list]]\ncontext_window = -1\n",
       "ConfigModels.toml must be valid TOML: TOML parse error at line 2, column 18\n  |\n2 | context_window "
       "= -1\n"
       "  |                  ^^\ninvalid value: integer `-1`, expected u64\n"},
      {"both spellings of the related list",
       "[[llm_model_list]]\nrelated_model_name_list = []\nincluded_model_name_list = []\n",
       "ConfigModels.toml must be valid TOML: TOML parse error at line 1, column 1\n  |\n1 | "
       "[[llm_model_list]]\n"
       "  | ^^^^^^^^^^^^^^^^^^\nduplicate field `related_model_name_list`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_model_catalogue(c.text, kTestDefaults);
    ASSERT_FALSE(built.has_value());
    // The message is the outer sentence alone; the chain appends the parser's cause after a colon.
    EXPECT_EQ(built.error().message, "ConfigModels.toml must be valid TOML");
    EXPECT_EQ(built.error().chain(), c.failure);
  }
}

TEST(ModelDefaults, ReadsTextsAndFailures) {
  struct Case {
    std::string name;
    std::string text;
    // Without a value the row expects a failure, and the text in the next field is compared.
    std::optional<LlmModelDefuaultConfig> value;
    std::string failure;
  };
  const std::string full =
      "[llm_model_default]\nis_stream_enable = false\ncontext_window = 1\ninput_max_tokens = 2\n"
      "output_max_tokens = 3\ntemperature = 0.5\ntop_p = 1\nfrequency_penalty = 0\npresence_penalty = -0.5\n";
  // Unlike a catalogue entry, the defaults table has nothing to fall back on, so each of the eight
  // values is required. With several missing, the first in field order is named: only the stream
  // flag and context window are given in the last row, so input_max_tokens is reported.
  const std::vector<Case> cases = {
      {"all keys", full, LlmModelDefuaultConfig{false, 1, 2, 3, 0.5, 1, 0, -0.5}, ""},
      {"array form", "llm_model_default = [true, 1, 2, 3, 4, 5, 6, 7]\n",
       LlmModelDefuaultConfig{true, 1, 2, 3, 4, 5, 6, 7}, ""},
      {"short array", "llm_model_default = [true, 1]\n", std::nullopt,
       "ConfigDefault.toml must be valid TOML: TOML parse error at line 1, column 21\n  |\n"
       "1 | llm_model_default = [true, 1]\n  |                     ^^^^^^^^^\n"
       "invalid length 2, expected struct LlmModelDefuaultConfig with 8 elements\n"},
      {"missing table", "llm_model_version = 1\n", std::nullopt,
       "ConfigDefault.toml must be valid TOML: TOML parse error at line 1, column 1\n  |\n1 | "
       "llm_model_version = 1\n"
       "  | ^\nmissing field `llm_model_default`\n"},
      {"missing key", "[llm_model_default]\nis_stream_enable = true\ncontext_window = 1\n", std::nullopt,
       "ConfigDefault.toml must be valid TOML: TOML parse error at line 1, column 1\n  |\n1 | "
       "[llm_model_default]\n"
       "  | ^^^^^^^^^^^^^^^^^^^\nmissing field `input_max_tokens`\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_model_defaults(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().chain();
      EXPECT_EQ(*parsed, *c.value);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().chain(), c.failure);
    }
  }
}

}  // namespace
}  // namespace libdrov::catalogue
