#include "skills/instruction_file.h"

#include <system_error>

#include "base/fs/read_file.h"
#include "base/unicode.h"

namespace libdrov::skills {

base::Result<std::string> read_instruction_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) return base::fail(base::fs::os_error_text(ec.value()));
  if (!std::filesystem::is_regular_file(status)) return base::fail("not a regular file");
  auto bytes = base::fs::read_file(path, kMaxInstructionFileBytes);
  if (bytes && !base::unicode::is_valid_utf8(*bytes)) return base::fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace libdrov::skills
