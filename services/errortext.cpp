/*
 * Rethrows the captured exception to read its what() text, naming a null pointer or non-standard
 * throw instead.
 */
#include "services/errortext.h"

#include <utility>

namespace Services {

std::string error_text(std::exception_ptr error)
{
    if (!error)
        return "no exception";
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace Services
