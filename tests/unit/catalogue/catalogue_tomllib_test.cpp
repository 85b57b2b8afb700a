// The compiled-in catalogue texts read here must hold the values Python's tomllib reads from the
// same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/record/read.h"
#include "base/record/writer.h"
#include "base/unicode.h"
#include "catalogue/config_llm_default.h"
#include "catalogue/config_llm_model.h"
#include "catalogue/config_llm_provider.h"
#include "catalogue/embedded_texts.h"

namespace libdrov::catalogue {
namespace {

// tomllib's reading of an embedded text as JSON; discarded when python3 or the parse fails.
nlohmann::json tomllib_reading(std::string_view name) {
  const std::string path = std::string(name) + ".oracle.toml";
  {
    std::ofstream out(path, std::ios::binary);
    out << *embedded_text(name);
  }
  const std::string command =
      "python3 -c 'import json, sys, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\"))))' " +
      path;
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    if (::pclose(pipe) != 0) text.clear();
  }
  return nlohmann::json::parse(text, nullptr, false);
}

template <typename T>
nlohmann::json written(const T& value) {
  return nlohmann::json(base::record::write_value(value));
}

TEST(CatalogueTexts, ModelsMatchTomllib) {
  const nlohmann::json oracle = tomllib_reading("ConfigModels.toml");
  ASSERT_TRUE(oracle.is_object());
  auto doc = base::record::read_toml<ConfigModelsToml>(*embedded_text("ConfigModels.toml"));
  ASSERT_TRUE(doc.has_value()) << doc.error().chain();
  nlohmann::json expected = oracle;
  expected.erase("llm_model_version");  // read by nobody
  // JSON numbers compare by value, so tomllib's integer 0 equals the catalogue's 0.0.
  EXPECT_EQ(written(*doc), expected);

  const ModelCatalogueMap& catalogue = model_catalogue();
  ASSERT_EQ(catalogue.size(), oracle["llm_model_list"].size());
  for (const nlohmann::json& entry : oracle["llm_model_list"]) {
    const std::string id = entry["model_id"];
    SCOPED_TRACE(id);
    nlohmann::json completed = entry;
    completed["model_id"] = base::unicode::to_lower(id);
    EXPECT_EQ(written(catalogue.at(base::unicode::to_lower(id))), completed);
  }
}

TEST(CatalogueTexts, DefaultsMatchTomllib) {
  const nlohmann::json oracle = tomllib_reading("ConfigDefault.toml");
  ASSERT_TRUE(oracle.is_object());
  EXPECT_EQ(written(model_defaults()), oracle["llm_model_default"]);
  EXPECT_EQ(oracle["llm_model_version"], 20260205);
}

TEST(CatalogueTexts, ProvidersMatchTomllib) {
  const nlohmann::json oracle = tomllib_reading("ConfigProviders.toml");
  ASSERT_TRUE(oracle.is_object());
  auto doc = parse_provider_presets();
  ASSERT_TRUE(doc.has_value()) << doc.error().chain();
  nlohmann::json expected = oracle;
  expected.erase("llm_provider_version");
  EXPECT_EQ(written(*doc), expected);

  const auto& list = provider_preset_list();
  ASSERT_EQ(list.size(), oracle["llm_provider_list"].size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Every shipped value is already trimmed and every description given.
    EXPECT_EQ(written(list[i]), oracle["llm_provider_list"][i]) << i;
  }
}

}  // namespace
}  // namespace libdrov::catalogue
