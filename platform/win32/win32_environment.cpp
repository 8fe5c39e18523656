#include <stdlib.h>

#include "platform/environment.h"

namespace r7k::platform {

// The C runtime's copy of the environment, which getenv reads; an empty value removes the name.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace r7k::platform
