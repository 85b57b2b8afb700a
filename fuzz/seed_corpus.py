#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/<target>/ from the test fixtures and the string
literals of the unit tests. Run from the repository root; it replaces only files named seed-*,
so inputs kept from fuzzing runs (and regression inputs) stay."""
import hashlib
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIX = ROOT / "tests" / "fixtures"
UNIT = ROOT / "tests" / "unit"
MAX_SEEDS = 120

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def c_unescape(text):
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c != 0x5C or i + 1 == len(raw):
            out.append(c)
            i += 1
            continue
        n = chr(raw[i + 1])
        simple = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8, "f": 12, "v": 11}
        if n == "x":
            j = i + 2
            while j < len(raw) and chr(raw[j]) in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(raw[i + 2:j] or b"0", 16) & 0xFF)
            i = j
        elif n in simple:
            out.append(simple[n])
            i += 2
        else:
            out.append(raw[i + 1])
            i += 2
    return bytes(out)


def literals(*files, min_len=2):
    seen = []
    for f in files:
        for m in LITERAL.finditer((UNIT / f).read_text(encoding="utf-8")):
            b = c_unescape(m.group(1))
            if len(b) >= min_len and b not in seen:
                seen.append(b)
    return seen


def tsv_json_column(name, column=1):
    rows = []
    for line in (FIX / name).read_text(encoding="utf-8").splitlines():
        cols = line.split("\t")
        if len(cols) > column:
            try:
                rows.append(json.loads(cols[column]).encode("utf-8"))
            except (ValueError, AttributeError):
                pass
    return rows


def record_seeds():
    types = ["Rec", "Closed", "One", "Two", "Inner", "Shape", "Holder", "Servers"]
    formats = ["json", "toml", "yaml"]
    out = []
    for name in ["json.tsv", "toml.tsv", "yaml.tsv", "untagged.tsv", "json_edits.tsv"]:
        rows = (FIX / "record" / name).read_text(encoding="utf-8").splitlines()
        step = max(1, len(rows) // 40)
        for line in rows[::step]:
            cols = line.split("\t")
            if len(cols) < 4 or cols[1] not in formats or cols[2] not in types:
                continue
            text = cols[3].replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\")
            selector = formats.index(cols[1]) + 3 * types.index(cols[2])
            out.append(bytes([selector]) + text.encode("utf-8"))
    return out


def with_seed_byte(inputs):
    return [bytes([i * 37 % 256]) + b for i, b in enumerate(inputs)]


def sse_seeds():
    inputs = [case["input"].encode("utf-8") for case in json.loads((FIX / "sse" / "corpus.json").read_text())]
    inputs.append((FIX / "messages" / "replay.sse").read_bytes())
    return with_seed_byte(inputs)


def ndjson_seeds():
    bodies = [case["body"].encode("utf-8") for case in json.loads((FIX / "ollama" / "streams.json").read_text())]
    bodies.append((FIX / "llm" / "packet_log_openai.jsonl").read_bytes()[:4096])
    return with_seed_byte(bodies)


def content_length_seeds():
    frames = [b"Content-Length: 5\r\n\r\nhello",
              b"Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}"
              b"Content-Length: 17\r\n\r\n{\"jsonrpc\":\"2.0\"}",
              b"content-length: 3\n\nabc", b"Content-Length: 0\r\n\r\n", b"Content-Length: 99999999999\r\n\r\n"]
    lits = [b for b in literals("base/framing/content_length_test.cpp") if b"ength" in b]
    return with_seed_byte(frames + lits)


def jsonrpc_seeds():
    lines = [b'{"jsonrpc":"2.0","id":1,"result":{"tools":[]}}\n',
             b'{"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"no such method","data":{"x":1}}}\n',
             b'{"jsonrpc":"2.0","id":"a","method":"roots/list","params":{}}\n',
             b'{"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}}\n',
             b'{"jsonrpc":"2.0","id":1,"id":2,"result":null}\r\n{"jsonrpc":"2.0","id":3.5,"method":"ping"}\n']
    lits = [b for b in literals("llm/tools/mcp/jsonrpc_test.cpp") if b.startswith(b"{")]
    return lines + [b + b"\n" for b in lits]


def chunk_scan_seeds():
    # Pairs of stream events: a chunk and the next, which fits its skeleton or does not.
    full = ('{"id":"chatcmpl-1","object":"chat.completion.chunk","created":7,"model":"m","system_fingerprint":"fp",'
            '"choices":[{"index":0,"delta":{"content":"%s"},"finish_reason":null}]}')
    minimal = '{"choices":[{"delta":{"content":"%s"}}]}'
    pairs = [(minimal % "tok000001 ", minimal % "tok000002 "), (full % "one", full % "two"),
             (full % "", full % "a longer text"), (minimal % "a", minimal % "a\\nb"),
             (minimal % "a", minimal % 'x\",\"role\":\"assistant'), (minimal % "a", minimal % "caf\u00e9"),
             (full % "x", (full % "y").replace('"finish_reason":null', '"finish_reason":"stop"')),
             ('{"choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}]}', minimal % "b"),
             ('{"model":"content","id":"\\"content\\":\\"","choices":[{"delta":{"content":"hi"}}]}',
              '{"model":"content","id":"\\"content\\":\\"","choices":[{"delta":{"content":"ho"}}]}'),
             ('{"choices":[{"delta":{"content":"a"}},{"index":1,"delta":{"content":"b"}}]}', minimal % "c"),
             ('{"choices":[],"usage":null}', minimal % "d")]
    return with_seed_byte([(a + "\n" + b).encode("utf-8") for a, b in pairs])


SEEDS = {
    "json_read": lambda: tsv_json_column("json/read_cases.tsv") + tsv_json_column("json/read_strict_cases.tsv")
    + tsv_json_column("json/read_mutations.tsv"),
    "record_read": record_seeds,
    "tool_args": lambda: literals("llm/tools/builtin/tool_args_test.cpp", min_len=3),
    "sse_decoder": sse_seeds,
    "ndjson_lines": ndjson_seeds,
    "content_length": content_length_seeds,
    "jsonrpc_lines": jsonrpc_seeds,
    "url_parse": lambda: [b for b in literals("base/url/url_test.cpp", "base/url/node_url_oracle.h") if b":" in b],
    "shell_split": lambda: literals("llm/tools/builtin/bash_policy_test.cpp", min_len=3),
    "chunk_scan": chunk_scan_seeds,
    "glob_match": lambda: [p + b"\0" + t for p, t in zip(*[iter(literals("base/glob/glob_test.cpp", min_len=1))] * 2)],
    "html_nesting": lambda: with_seed_byte(
        [b for b in literals("base/html/nesting_test.cpp", "base/html/html_convert_test.cpp") if b"<" in b]),
    "redact_secrets": lambda: literals("session/compaction/digest_test.cpp", "session/gateway_test.cpp", min_len=3),
}


def main():
    for target, make in SEEDS.items():
        directory = ROOT / "fuzz" / "corpus" / target
        directory.mkdir(parents=True, exist_ok=True)
        for old in directory.glob("seed-*"):
            old.unlink()
        seeds = []
        for s in make():
            if s not in seeds and len(s) <= 8192:
                seeds.append(s)
        for s in seeds[:MAX_SEEDS]:
            (directory / ("seed-" + hashlib.sha1(s).hexdigest()[:16])).write_bytes(s)
        print(f"{target}: {min(len(seeds), MAX_SEEDS)} seeds")


if __name__ == "__main__":
    main()
