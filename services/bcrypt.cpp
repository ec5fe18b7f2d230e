/*
 * Wraps libcrypt's bcrypt behind three C-style calls returning 0, -1 or 1. Every setting, salt and
 * hash is checked against bcrypt's format before and after libcrypt sees it. The password's traces
 * are wiped from the work area and from the computed hash.
 */
#include "services/bcrypt.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kSaltLength = 29; // "$2y$06$" and 22 characters
constexpr std::size_t kHashLength = 60; // the salt and 31 characters

bool in_alphabet(char c)
{
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "$2a$", "$2b$" or "$2y$", a cost of two digits from 04 to 31, "$", and
// count characters of bcrypt's base-64 alphabet.
bool is_bcrypt_setting(const char* text, std::size_t length)
{
    // The length test comes first, so indices 0 to 6 are read only when they exist; "$2y$06$"
    // passes with cost 6.
    if (length < 7 || text[0] != '$' || text[1] != '2' || text[3] != '$' || text[6] != '$')
        return false;
    if (text[2] != 'a' && text[2] != 'b' && text[2] != 'y')
        return false;
    if (text[4] < '0' || text[4] > '9' || text[5] < '0' || text[5] > '9')
        return false;
    const int cost = (text[4] - '0') * 10 + (text[5] - '0');
    if (cost < 4 || cost > 31)
        return false;
    // Only the first length characters are checked, so a whole 60-character hash can be tested on
    // its salt part alone by passing 29.
    for (std::size_t i = 7; i < length; ++i) {
        if (!in_alphabet(text[i]))
            return false;
    }
    return true;
}

// libcrypt's working area, large and holding traces of the password: on the
// heap, and wiped when done.
struct CryptData
{
    // make_unique value-initializes, so the area starts zeroed.
    CryptData() : data(std::make_unique<crypt_data>()) {}
    ~CryptData() { explicit_bzero(data.get(), sizeof(crypt_data)); }
    std::unique_ptr<crypt_data> data;
};

} // namespace

int bcrypt_gensalt(int factor, char salt[BCRYPT_HASHSIZE])
{
    if (factor < 4 || factor > 31)
        return -1;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null pointer for the random bytes lets libcrypt draw the random bytes itself.
    if (!crypt_gensalt_rn("$2y$", static_cast<unsigned long>(factor), nullptr, 0, setting, sizeof setting))
        return -1;
    if (std::strlen(setting) != kSaltLength || !is_bcrypt_setting(setting, kSaltLength))
        return -1;
    std::memcpy(salt, setting, kSaltLength + 1);
    return 0;
}

int bcrypt_hashpw(const char* passwd, const char salt[BCRYPT_HASHSIZE], char hash[BCRYPT_HASHSIZE])
{
    if (!passwd || !salt)
        return -1;
    // strnlen stops at BCRYPT_HASHSIZE, so an unterminated buffer is not read past its size.
    if (strnlen(salt, BCRYPT_HASHSIZE) < kSaltLength || !is_bcrypt_setting(salt, kSaltLength))
        return -1;
    // Only the 29-character salt goes to crypt_rn, even when a full hash was passed.
    char setting[kSaltLength + 1];
    std::memcpy(setting, salt, kSaltLength);
    setting[kSaltLength] = '\0';

    CryptData work;
    const char* result = crypt_rn(passwd, setting, work.data.get(), sizeof(crypt_data));
    if (!result || std::strlen(result) != kHashLength || !is_bcrypt_setting(result, kHashLength))
        return -1;
    std::memcpy(hash, result, kHashLength + 1);
    return 0;
}

int bcrypt_checkpw(const char* passwd, const char hash[BCRYPT_HASHSIZE])
{
    // Exactly 60 characters are required here, though bcrypt_hashpw on its own would also take a
    // bare salt.
    if (!hash || strnlen(hash, BCRYPT_HASHSIZE) != kHashLength || !is_bcrypt_setting(hash, kHashLength))
        return -1;
    char computed[BCRYPT_HASHSIZE];
    if (bcrypt_hashpw(passwd, hash, computed) != 0)
        return -1;
    const bool same = Bcrypt::equal_constant_time(computed, hash, kHashLength);
    explicit_bzero(computed, sizeof computed);
    return same ? 0 : 1;
}

namespace Bcrypt {

bool equal_constant_time(const char* a, const char* b, std::size_t length)
{
    // Every byte is looked at whatever the earlier ones held.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < length; ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace Bcrypt
