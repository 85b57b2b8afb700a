#include "skills/instruction_file.h"

#include <system_error>

#include "base/fs/read_file.h"

namespace libdrov::skills {

base::Result<std::string> read_instruction_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) return base::fail(base::fs::os_error_text(ec.value()));
  if (!std::filesystem::is_regular_file(status)) return base::fail("not a regular file");
  return base::fs::read_utf8_file(path, kMaxInstructionFileBytes);
}

}  // namespace libdrov::skills
