// Asks Node's own WHATWG URL parser for the hostname of each URL: the hostname text, or none when
// `new URL` throws. Empty result when `node` cannot be run (callers skip then).
#pragma once

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace libdrov::testing {

// The outer optional is empty when no usable answer came back, an inner one when Node rejected
// that URL. Otherwise entry i belongs to urls[i].
inline std::optional<std::vector<std::optional<std::string>>> node_url_hostnames(
    const std::vector<std::string>& urls) {
  // The URLs travel in a file in the working directory, which spares them any shell quoting.
  const std::string input = "node-url-oracle-input.json";
  {
    // The inner block closes the stream, so the data is on disk before node opens the file.
    std::ofstream out(input, std::ios::binary);
    // dump() throws on strings that are not valid UTF-8, so callers must pass well-formed text.
    out << nlohmann::json(urls).dump();
  }
  // The script stands in single quotes for the shell and therefore uses only double quotes itself.
  // With -e there is no script path, so argv[1] is the input file.
  const std::string command =
      "node -e 'const fs=require(\"fs\");const urls=JSON.parse(fs.readFileSync(process.argv[1],\"utf8\"));"
      "console.log(JSON.stringify(urls.map(u=>{try{return new URL(u).hostname}catch(e){return null}})))' " +
      input + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // popen starts a shell, so it succeeds even without node; the missing program shows up only in
  // this exit status.
  if (::pclose(pipe) != 0) return std::nullopt;
  // With exceptions turned off, bad output gives a discarded value, which the is_array test then
  // rejects.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array() || parsed.size() != urls.size()) return std::nullopt;
  std::vector<std::optional<std::string>> out;
  for (const auto& v : parsed) {
    // A JSON null marks a rejected URL, while an empty hostname remains an empty string.
    out.push_back(v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt);
  }
  return out;
}

// URLs that cover the host forms a browser call may carry.
inline const std::vector<std::string>& sample_urls() {
  static const std::vector<std::string> urls = {
      "http://[::1]:3000",
      "https://B\xC3\xBC"
      "cher.example/",
      "http://0x7f.1/",
      "sftp://Host.Example/x",
      "file:///etc",
      "file://HOST/x",
      "http:example.com",
      "mailto:a@b",
      "http://%65xample.com",
      "http://1.2.3.999/",
      "http://a b/",
      "foo://",
      "HTTP://EX.COM:80/",
      "http://[::ffff:1.2.3.4]/",
      "http://[1:0:0:2:0:0:0:3]/",
      "http://[0:0:0:0:0:0:0:0]/",
      "http://[2001:db8::1:0:0:1]/",
      "http://example.com./",
      "https://xn--bcher-kva.example",
      "http://user:pw@h.example:8080/p",
      "  http://ex\tample.com  ",
      "http:\\\\back.example\\x",
      "https://\xC3\x84\xC3\x96\xC3\x9C.de",
      "http://999999999/",
      "http://0300.0250.1/",
      "http://1.2.3.4.5/",
      "ws://Sock.example",
      "javascript:alert(1)",
      "data:text/plain,hi",
      "//x.example",
      "http://[::1/",
      "http://exa%20mple.com",
      "http://ex%2Fa.com",
      "HTTPS://www.EXAMPLE.com:443",
      "http://localhost:99999",
      "http://a:b@",
      "blob:https://a.example/uuid",
      "",
      "not a url",
      "https://a.example:/x",
      "https://a.example:08/x",
      "http://4294967295/",
      "http://4294967296/",
      "http://1.2.3.0x10/",
      "http://foo.0x/",
      "http://foo.09/",
      "http://[::1]x/",
      "https://@a.example",
      "https://a@b@c.example/",
      "HtTpS://MiXeD.CaSe.Example/Path",
      "https://a.example#frag",
      "https://a.example?q=1",
      "custom+scheme://Opaque.Host:12/x",
  };
  return urls;
}

}  // namespace libdrov::testing
