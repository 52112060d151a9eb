// The account form's cleaning and checks, before any server is asked. Pure; any thread.
#pragma once

#include <string_view>

#include "store/accounts.hpp"

namespace qs {

// email, imap_host and smtp_host lose white space at both ends; an empty (once trimmed) username
// or name becomes the trimmed email. Nothing else is touched.
AccountInput clean_account_form(AccountInput form);

// Throws AppError with the first failing check's sentence (mail_texts), in this order: email,
// server names, ports, incoming security, outgoing security, colour, names and addresses. The
// password is not looked at.
void check_account_form(const AccountInput& form);

// 1 to 253 bytes of ASCII letters, digits, ".", "-", ":", "[" and "]".
bool is_valid_host_name(std::string_view host);

// The account that the sign-in tests use: the form's settings, id 0 for a new account,
// auth_type "password", not archived, no pins.
Account test_account(const AccountInput& form);

}  // namespace qs
