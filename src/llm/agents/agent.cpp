#include "llm/agents/agent.h"

#include "app/device_id.h"
#include "base/uuid.h"

namespace libdrov::llm::agents {

Agent::Agent() = default;
Agent::~Agent() = default;
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;

Agent make_agent(std::string session_id, std::string device_id) {
  Agent agent;
  agent.question_id = base::new_uuid_v4();
  agent.session_id = std::move(session_id);
  agent.device_id = std::move(device_id);
  return agent;
}

Agent make_agent(std::string session_id) {
  return make_agent(std::move(session_id), app::load_or_create_device_id());
}

}  // namespace libdrov::llm::agents
