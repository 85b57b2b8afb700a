#include "llm/models/client/ready_items.h"

#include <gtest/gtest.h>

#include <string>

namespace libdrov::llm::models::client {
namespace {

StreamItem text_item(std::string text) {
  ChatChunk chunk;
  chunk.choices.emplace_back().delta.content = std::move(text);
  return chunk;
}

std::string taken(ReadyItems& items) {
  StreamItem item = std::move(items.front());
  items.pop_front();
  return item ? item->choices.at(0).delta.content.value_or("") : "error: " + item.error().message;
}

// Items come out in the order they went in, also when more arrive before the queue is drained
// and after it has been drained and its room is reused.
TEST(ReadyItems, HandsOutItemsFirstInFirstOut) {
  ReadyItems items;
  EXPECT_TRUE(items.empty());
  items.push_back(text_item("a"));
  items.emplace_back(base::fail("b"));
  EXPECT_EQ(taken(items), "a");
  items.push_back(text_item("c"));
  EXPECT_EQ(items.size(), 2U);
  EXPECT_EQ(taken(items), "error: b");
  EXPECT_EQ(taken(items), "c");
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(items.size(), 0U);
  items.push_back(text_item("a text long enough to live outside the string itself"));
  EXPECT_EQ(taken(items), "a text long enough to live outside the string itself");
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace libdrov::llm::models::client
