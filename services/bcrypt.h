#pragma once

// bcrypt, from the system's libcrypt, behind the small bcrypt_gensalt /
// bcrypt_hashpw / bcrypt_checkpw interface and its return conventions.
//
//     char hash[BCRYPT_HASHSIZE];
//     if (bcrypt_hashpw(pin.c_str(), salt, hash) == 0) ...   // "$2y$06$" + 22 + 31 characters
//     if (bcrypt_checkpw(pin.c_str(), storedHash) == 0) ...  // matches
//
// Only the bcrypt variants "$2a$", "$2b$" and "$2y$" are taken, with a cost
// from 04 to 31. libcrypt on its own would hash with whatever method a
// setting names (DES for "ab", SHA-512 for "$6$"), so a stored value or a
// configured salt that is no bcrypt setting is refused here instead.

#include <cstddef>

// The size of the buffers of salts and hashes, their terminating NUL included.
constexpr std::size_t BCRYPT_HASHSIZE = 64;

// Writes a new random salt "$2y$<factor>$" + 22 characters into salt. 0 on
// success; -1 for a factor outside 4..31 or when no random bytes can be had.
int bcrypt_gensalt(int factor, char salt[BCRYPT_HASHSIZE]);

// Hashes passwd under salt (a salt, or a whole hash whose salt is used) and
// writes the 60-character hash into hash. 0 on success; -1 when salt is no
// bcrypt salt or the hash cannot be computed.
int bcrypt_hashpw(const char* passwd, const char salt[BCRYPT_HASHSIZE], char hash[BCRYPT_HASHSIZE]);

// -1 when no hash can be computed (hash is no bcrypt hash), 0 when passwd
// matches hash, 1 when it does not. The hashes are compared in constant time.
int bcrypt_checkpw(const char* passwd, const char hash[BCRYPT_HASHSIZE]);

namespace Bcrypt {

// Whether a and b hold the same length bytes, in a time that depends on
// length alone.
bool equal_constant_time(const char* a, const char* b, std::size_t length);

} // namespace Bcrypt
