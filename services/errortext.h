#pragma once

// The text a service logs for whatever a step threw.

#include <exception>
#include <string>

namespace Services {

// The what() text of a standard exception, "unknown exception" otherwise.
std::string error_text(std::exception_ptr error);

} // namespace Services
