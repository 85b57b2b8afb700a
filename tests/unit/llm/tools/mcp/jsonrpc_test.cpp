#include "llm/tools/mcp/jsonrpc.h"

#include <gtest/gtest.h>

namespace libdrov::llm::tools::mcp {
namespace {

using Kind = IncomingMessage::Kind;

TEST(JsonRpc, RequestsAreCompactInMemberOrder) {
  struct Case {
    const char* name;
    JsonRpcRequest request;
    const char* expected;
  };
  const Case cases[] = {
      {"request with params",
       {.id = nlohmann::json(3),
        .method = "tools/call",
        .params = nlohmann::json{{"name", "a"}, {"arguments", {{"z", 1}, {"b", "x y"}}}}},
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":{"b":"x y","z":1},"name":"a"}})"},
      {"request without params",
       {.id = nlohmann::json(1), .method = "tools/list"},
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"},
      {"notification",
       {.method = "notifications/initialized"},
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_jsonrpc_request(c.request), c.expected) << c.name;
}

TEST(JsonRpc, IncomingTextsAreClassified) {
  struct Case {
    const char* name;
    const char* text;
    Kind kind;
    std::optional<JsonRpcResponse> response;
  };
  const Case cases[] = {
      {"result", R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})", Kind::Response,
       JsonRpcResponse{"2.0", nlohmann::json(1), nlohmann::json{{"a", 1}}, std::nullopt}},
      {"only jsonrpc and id", R"({"jsonrpc":"2.0","id":1})", Kind::Response,
       JsonRpcResponse{"2.0", nlohmann::json(1), std::nullopt, std::nullopt}},
      {"null result and error", R"({"jsonrpc":"x","id":1,"result":null,"error":null})", Kind::Response,
       JsonRpcResponse{"x", nlohmann::json(1), std::nullopt, std::nullopt}},
      {"error", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found","data":[1]}})",
       Kind::Response,
       JsonRpcResponse{"2.0", nlohmann::json(2), std::nullopt,
                       JsonRpcError{-32601, "Method not found", nlohmann::json::array({1})}}},
      {"no jsonrpc", R"({"id":1,"result":{}})", Kind::Unreadable, std::nullopt},
      {"jsonrpc not text", R"({"jsonrpc":2,"id":1,"result":{}})", Kind::Unreadable, std::nullopt},
      {"repeated member", R"({"jsonrpc":"2.0","id":1,"id":2})", Kind::Unreadable, std::nullopt},
      {"repeated member of the error",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"code":2,"message":"m"}})", Kind::Unreadable,
       std::nullopt},
      // A result, or the data of an error, is a generic value: a key written twice keeps the later.
      {"repeated key inside the result", R"({"jsonrpc":"2.0","id":1,"result":{"k":1,"k":[2]}})",
       Kind::Response, JsonRpcResponse{"2.0", nlohmann::json(1), nlohmann::json{{"k", {2}}}, std::nullopt}},
      {"repeated key inside the error data",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"m","data":{"error":1,"error":2}}})",
       Kind::Response,
       JsonRpcResponse{"2.0", nlohmann::json(1), std::nullopt,
                       JsonRpcError{1, "m", nlohmann::json{{"error", 2}}}}},
      {"repeated key inside the params", R"({"jsonrpc":"2.0","method":"m","params":{"a":1,"a":2}})",
       Kind::ServerNotification, std::nullopt},
      {"error without message", R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", Kind::Unreadable,
       std::nullopt},
      {"error code float", R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"m"}})", Kind::Unreadable,
       std::nullopt},
      {"not json", "log noise", Kind::Unreadable, std::nullopt},
      {"array", "[]", Kind::Unreadable, std::nullopt},
      {"null method is an answer", R"({"jsonrpc":"2.0","id":1,"method":null,"result":5})", Kind::Response,
       JsonRpcResponse{"2.0", nlohmann::json(1), nlohmann::json(5), std::nullopt}},
      {"server request", R"({"jsonrpc":"2.0","id":1,"method":"roots/list"})", Kind::ServerRequest,
       std::nullopt},
      {"server notification", R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})",
       Kind::ServerNotification, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto message = read_incoming_message(c.text);
    EXPECT_EQ(message.kind, c.kind) << c.name;
    if (c.response) {
      EXPECT_EQ(message.response, *c.response) << c.name;
    }
  }
  const auto request =
      read_incoming_message(R"({"jsonrpc":"2.0","id":"s1","method":"roots/list","params":{"a":1}})");
  EXPECT_EQ(request.request, (ServerRequest{nlohmann::json("s1"), "roots/list", nlohmann::json{{"a", 1}}}));
}

TEST(JsonRpc, OnlyTheSameNonNegativeIntegerMatches) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> id;
    bool matches;
  };
  const Case cases[] = {
      {"integer", nlohmann::json(7), true},
      {"unsigned", nlohmann::json(7u), true},
      {"other integer", nlohmann::json(8), false},
      {"text", nlohmann::json("7"), false},
      {"float", nlohmann::json(7.0), false},
      {"negative", nlohmann::json(-7), false},
      {"absent", std::nullopt, false},
      {"null", nlohmann::json(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(id_matches(c.id, 7), c.matches) << c.name;
}

TEST(JsonRpc, AnswersToTheServer) {
  EXPECT_EQ(
      serialize_result_message(nlohmann::json("s1"), nlohmann::json{{"roots", nlohmann::json::array()}}),
      R"({"jsonrpc":"2.0","id":"s1","result":{"roots":[]}})");
  EXPECT_EQ(serialize_error_message(nlohmann::json(4), -32601, "Method not found"),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})");
}

TEST(JsonRpc, BrowserWorkerErrors) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::optional<RpcError>> expected;  // none: unreadable
  };
  const Case cases[] = {
      {"null is no error", "null", std::optional<RpcError>()},
      {"both", R"({"code":"E1","message":"m","extra":1})", std::optional<RpcError>(RpcError{"E1", "m"})},
      {"array of the two", R"(["E2","m2"])", std::optional<RpcError>(RpcError{"E2", "m2"})},
      {"message only unreadable", R"({"message":"boom"})", std::nullopt},
      {"code only unreadable", R"({"code":"E"})", std::nullopt},
      {"number code unreadable", R"({"code":5,"message":"m"})", std::nullopt},
      {"empty array unreadable", "[]", std::nullopt},
      {"a text unreadable", R"("boom")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_rpc_error(nlohmann::json::parse(c.json));
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace libdrov::llm::tools::mcp
