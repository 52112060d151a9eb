#include "util/app_error.hpp"

namespace qs {

void internal_fault(const char* text) { throw InternalFault(text); }

std::string io_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

AppError io_error(const std::error_code& ec) { return AppError(io_error_text(ec)); }

AppError errno_error(int err) { return io_error(std::error_code(err, std::generic_category())); }

std::string error_text(const std::exception& e) { return e.what(); }

}  // namespace qs
