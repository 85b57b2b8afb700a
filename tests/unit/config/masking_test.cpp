#include "config/masking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::config {
namespace {

TEST(Masking, SensitiveKeys) {
  struct Case {
    std::string key;
    bool sensitive;
  };
  const std::vector<Case> cases = {
      {"api_key", true},
      {"APIKEY", true},
      {" Authorization ", true},
      {"x-api-key", true},
      {"X-Api-Key", true},
      {"x_api_key", true},
      {"client_secret", true},
      {"access_token", true},
      {"GITHUB_TOKEN", true},
      {"max_tokens_limit", true},
      {"DB_PASSWORD", true},
      {"Proxy-Auth", true},
      {"aws_credentials", true},
      {"Cookie", true},
      {"set-cookie", true},
      {"PATH", false},
      {"Accept", false},
      {"page", false},
      {"", false},
      {"   ", false},
      {"HOME", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_sensitive_key(c.key), c.sensitive) << '"' << c.key << '"';
}

TEST(Masking, SecretValues) {
  struct Case {
    std::string name;
    std::string value;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"blanks only", "  \t ", ""},
      {"short", "abc", "***"},
      {"eight characters", "abcdefgh", "***"},
      {"twelve characters are all hidden", "abcdefghijkl", "***"},
      {"fifteen characters", "abcdefghijklmno", "***"},
      {"sixteen characters show their ends", "abcdefghijklmnop", "abcd***mnop"},
      {"blanks around are neither counted nor shown", "  abcdefghijklmno\n", "***"},
      {"long key", " sk-proj-0123456789abcdefXYZ ", "sk-p***fXYZ"},
      {"characters, not bytes",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e8",
       "\u00e9\u00e9\u00e9\u00e9***\u00e9\u00e9\u00e9\u00e8"},
      {"fifteen multi-byte characters",
       "\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05\u4e06\u4e07\u4e08\u4e09\u4e0a\u4e0b"
       "\u4e0c\u4e0d\u4e0e",
       "***"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_secret_value(c.value), c.shown) << c.name;
}

TEST(Masking, ConfigEntries) {
  const std::map<std::string, std::string> headers = {{"Authorization", "Bearer sk-0123456789abcdef"},
                                                      {"Accept", "application/json"},
                                                      {"Cookie", "s=1"},
                                                      {"X-Api-Key", "0123456789abcdefghij"},
                                                      {"User-Agent", "drovane"}};
  const std::map<std::string, std::string> shown = {{"Authorization", "Bear***cdef"},
                                                    {"Accept", "application/json"},
                                                    {"Cookie", "***"},
                                                    {"X-Api-Key", "0123***ghij"},
                                                    {"User-Agent", "drovane"}};
  EXPECT_EQ(mask_config_entry(headers), shown);
  // A URL under a plain name still hides the credentials it carries.
  const std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"OPENAI_API_KEY", "short"},
      {"my_token_file", "/tmp/t"},
      {"DATABASE_URL", "postgres://admin:0123456789abcdefWXYZ@db:5432/app"},
      {"WEBHOOK", "https://hooks.example/x?sig=1&access_token=0123456789abcdefWXYZ"},
      {"HOME_PAGE", "https://example.com/docs?page=2"}};
  const std::map<std::string, std::string> env_shown = {
      {"PATH", "/usr/bin:/bin"},
      {"OPENAI_API_KEY", "***"},
      {"my_token_file", "***"},
      {"DATABASE_URL", "postgres://***:0123***WXYZ@db:5432/app"},
      {"WEBHOOK", "https://hooks.example/x?sig=1&access_token=0123***WXYZ"},
      {"HOME_PAGE", "https://example.com/docs?page=2"}};
  EXPECT_EQ(mask_config_entry(env), env_shown);
  EXPECT_EQ(mask_config_entry({}), (std::map<std::string, std::string>{}));
}

TEST(Masking, Urls) {
  struct Case {
    std::string name;
    std::string url;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"no query, trimmed", "  https://h/path  ", "https://h/path"},
      {"plain parameters kept", "https://h/sse?a=1&page=2", "https://h/sse?a=1&page=2"},
      {"short token hidden whole", "https://h/sse?token=abcdefghijkl&page=2",
       "https://h/sse?token=***&page=2"},
      {"long token shows its ends", "https://h/sse?access_token=0123456789abcdefWXYZ",
       "https://h/sse?access_token=0123***WXYZ"},
      {"bare sensitive name", "https://h/?debug&password", "https://h/?debug&password=***"},
      {"bare plain name and empty pieces", "https://h/?apikey&&x", "https://h/?apikey=***&&x"},
      {"empty value stays empty", "https://h/?key=", "https://h/?key="},
      {"value with '=' and fragment", "https://h/?secret=a=b#frag&x=1", "https://h/?secret=***&x=1"},
      {"name compared as written", "https://h/?Api%5Fkey=secretvalue", "https://h/?Api%5Fkey=***"},
      {"user and password", "https://alice:hunter2@h.example/sse", "https://***:***@h.example/sse"},
      {"long password shows its ends", "https://bob:0123456789abcdefWXYZ@h/sse?x=1",
       "https://***:0123***WXYZ@h/sse?x=1"},
      {"token as user", "https://ghp_0123456789abcdefWXYZ@github.com/x", "https://ghp_***WXYZ@github.com/x"},
      {"empty user", "https://:pw@h/", "https://:***@h/"},
      {"'@' after the authority is no user-info", "https://h/path@x?mail=a@b", "https://h/path@x?mail=a@b"},
      {"user-info and query together", "wss://u:p@h:8080/ws?client_secret=s",
       "wss://***:***@h:8080/ws?client_secret=***"},
      {"not a URL", "npx server", "npx server"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_url_query(c.url), c.shown) << c.name;
}

TEST(Masking, CommandArgsMaskValuesOfSensitiveFlags) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"value after a flag", {"--api-key", "0123456789abcdefWXYZ", "-y"}, {"--api-key", "0123***WXYZ", "-y"}},
      {"value inside a flag", {"--token=0123456789abcdefWXYZ"}, {"--token=0123***WXYZ"}},
      {"short value inside", {"-p", "--password=hunter2"}, {"-p", "--password=***"}},
      {"flag followed by a flag", {"--token", "--verbose", "x"}, {"--token", "--verbose", "x"}},
      {"flag as the last argument", {"run", "--secret"}, {"run", "--secret"}},
      {"plain name=value",
       {"API_KEY=0123456789abcdefWXYZ", "MODE=fast"},
       {"API_KEY=0123***WXYZ", "MODE=fast"}},
      {"harmless flags",
       {"-y", "@scope/server", "--port", "8080"},
       {"-y", "@scope/server", "--port", "8080"}},
      {"credentials of a URL argument",
       {"@scope/server-postgres", "postgresql://admin:0123456789abcdefWXYZ@localhost/db",
        "--url=https://h/x?token=0123456789abcdefWXYZ", "https://example.com/docs"},
       {"@scope/server-postgres", "postgresql://***:0123***WXYZ@localhost/db",
        "--url=https://h/x?token=0123***WXYZ", "https://example.com/docs"}},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_command_args(c.args), c.shown) << c.name;
}

TEST(Masking, CommandArgsMaskTheValuesOfSensitiveHeaders) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"bearer token after -H",
       {"-H", "Authorization: Bearer 0123456789abcdefWXYZ", "https://h/mcp"},
       {"-H", "Authorization: Bear***WXYZ", "https://h/mcp"}},
      {"after --header, no blank after the colon",
       {"mcp-remote", "https://h/sse", "--header", "Authorization:Bearer abc"},
       {"mcp-remote", "https://h/sse", "--header", "Authorization:***"}},
      {"joined with '='", {"--header=X-Api-Key: 0123456789abcdefWXYZ"}, {"--header=X-Api-Key: 0123***WXYZ"}},
      {"joined to -H", {"-HAuthorization: Basic dXNlcjpwYXNzd29yZA=="}, {"-HAuthorization: Basi***ZA=="}},
      {"a value holding '='", {"-H", "Authorization: Basic dXNlcjpw="}, {"-H", "Authorization: ***"}},
      {"cookie", {"--header", "Cookie: session=abc; theme=dark"}, {"--header", "Cookie: sess***dark"}},
      {"proxy header",
       {"--proxy-header", "Proxy-Authorization: Basic abc"},
       {"--proxy-header", "Proxy-Authorization: ***"}},
      {"api key, name case as written", {"-H", "api-key: k"}, {"-H", "api-key: ***"}},
      {"a name the keys test treats as sensitive", {"-H", "X-Auth-Token: t"}, {"-H", "X-Auth-Token: ***"}},
      {"empty value", {"-H", "Authorization:"}, {"-H", "Authorization:"}},
      {"harmless headers",
       {"-H", "Accept: application/json", "--header=Content-Type: text/plain; charset=utf-8",
        "-HUser-Agent: x"},
       {"-H", "Accept: application/json", "--header=Content-Type: text/plain; charset=utf-8",
        "-HUser-Agent: x"}},
      {"header flag followed by a flag", {"-H", "--verbose", "x:y"}, {"-H", "--verbose", "x:y"}},
      {"not after a header flag", {"-h", "run", "auth:login"}, {"-h", "run", "auth:login"}},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_command_args(c.args), c.shown) << c.name;
}

TEST(Masking, McpServersShownInTaggedFormWithSecretsMasked) {
  const McpStdioFields local{std::nullopt,
                             true,
                             "npx",
                             {"--token", "abc"},
                             {{"GITHUB_TOKEN", "ghp_0123456789abcdefWXYZ"}, {"PATH", "/bin"}}};
  const McpRemoteFields remote{"d",
                               false,
                               "https://h/mcp?api_key=0123456789abcdefWXYZ&v=2",
                               {{"authorization", "Bearer abc"}, {"Accept", "text/event-stream"}}};
  McpStdioFields local_shown = local;
  local_shown.env = {{"GITHUB_TOKEN", "ghp_***WXYZ"}, {"PATH", "/bin"}};
  local_shown.args = {"--token", "***"};
  McpRemoteFields remote_shown = remote;
  remote_shown.mcp_url = "https://h/mcp?api_key=0123***WXYZ&v=2";
  remote_shown.headers = {{"authorization", "***"}, {"Accept", "text/event-stream"}};

  struct Case {
    McpServerConfig entry;
    McpServerConfigExplicit shown;
  };
  const std::vector<Case> cases = {
      {{McpStdio{local}}, {McpExplicitStdio{local_shown}}},
      {{McpServerConfigExplicit{McpExplicitStdio{local}}}, {McpExplicitStdio{local_shown}}},
      {{McpSse{remote}}, {McpExplicitSse{remote_shown}}},
      {{McpServerConfigExplicit{McpExplicitStreamableHttp{remote}}},
       {McpExplicitStreamableHttp{remote_shown}}},
  };
  for (const Case& c : cases) {
    const McpServerConfig before = c.entry;
    EXPECT_EQ(mask_mcp_server_for_display(c.entry), c.shown);
    EXPECT_EQ(c.entry, before);  // only the display changes
  }
}

}  // namespace
}  // namespace libdrov::config
