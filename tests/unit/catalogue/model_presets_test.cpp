/*
 * Checks the order in which model presets are listed: by maker, then by id, with models lacking a
 * maker first.
 */
#include "catalogue/config_llm_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace libdrov::catalogue {
namespace {

LlmModelConfig record(std::string id, std::optional<std::string> maker) {
  LlmModelConfig r;
  r.model_id = std::move(id);
  r.provider_inc = std::move(maker);
  return r;
}

TEST(ModelPresets, OrderedByMakerThenIdBytewiseWithoutMakerFirst) {
  ModelCatalogueMap catalogue;
  for (auto r :
       {record("zeta", "Beta"), record("alpha", "Beta"), record("b-model", std::nullopt),
        record("a-model", ""), record("Upper", std::nullopt), record("m", "Alpha"), record("m2", "alpha")}) {
    // An emplace under a key already present is ignored, so the ids above have to be distinct for
    // all seven records to arrive.
    catalogue.emplace(r.model_id, r);
  }
  std::vector<std::string> order;
  for (const LlmModelConfig& r : model_presets_in_order(catalogue)) order.push_back(r.model_id);
  // No maker and "" rank alike; upper case before lower case; makers compare by byte.
  EXPECT_EQ(order, (std::vector<std::string>{"Upper", "a-model", "b-model", "m", "alpha", "zeta", "m2"}));
}

}  // namespace
}  // namespace libdrov::catalogue
