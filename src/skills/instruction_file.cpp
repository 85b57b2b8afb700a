#include "skills/instruction_file.h"

#include "base/fs/read_file.h"

namespace libdrov::skills {

base::Result<std::string> read_instruction_file(const std::filesystem::path& path) {
  // Checked on the file opened, so a pipe put in the path's place after a check cannot hold us.
  return base::fs::read_utf8_file(path, kMaxInstructionFileBytes, base::fs::FileKinds::RegularOnly);
}

}  // namespace libdrov::skills
