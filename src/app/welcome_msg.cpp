/*
 * Both directions go through the record layer; no member is named here, as `kRecord` in the struct
 * lists them.
 */
#include "app/welcome_msg.h"

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"

namespace libdrov::app {

base::Result<WelcomeMsg> parse_welcome_msg(std::string_view text) {
  return base::record::read_json<WelcomeMsg>(text);
}

std::string welcome_msg_to_json(const WelcomeMsg& msg) { return base::record::write_text(msg); }

}  // namespace libdrov::app
