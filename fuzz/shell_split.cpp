// The shell-line splitter on arbitrary text: the scan, the command words and their base names.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "llm/tools/builtin/bash_command_split.h"

using namespace libdrov;
namespace builtin = llm::tools::builtin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const builtin::ShellScan scan = builtin::scan_shell_line(text);
  for (const builtin::ShellCommand& command : scan.commands) {
    // Each index must point into the same command's `words`; one equal to the size already breaks
    // the property and aborts the run.
    for (const builtin::ExpandedWord& word : command.expanded)
      fuzz::require(word.index < command.words.size(), "an expanded word is one of the command's words");
  }
  // The name is checked against the base name of the word as written, but a word marked expanded
  // may differ.
  for (const builtin::CommandWord& word : builtin::shell_command_words(text))
    fuzz::require(builtin::command_base_name(word.written) == word.name || word.expanded,
                  "a command word's name is its base name");
  return 0;
}
