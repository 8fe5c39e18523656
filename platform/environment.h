#pragma once
#include <optional>
#include <string>

namespace r7k::platform {

// Sets an environment variable of this process, or removes it when `value` is empty. Not for use
// while other threads may read the environment.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace r7k::platform
