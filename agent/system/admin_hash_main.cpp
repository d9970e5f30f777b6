// noru_admin_hash: the hash of an administrator password, for the deployment setting
// admin_password, so that no clear password has to ship with the agent. Reads the password
// (one line of UTF-8, as the gate's text is compared: pipe it from a UTF-8 file where the
// console's code page is another) from standard input and prints its hash; exit code 1 on an
// empty password or a failure.
#include <iostream>
#include <string>

#include "system/admin_password.h"

int main() {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        std::cerr << "noru_admin_hash: no password on standard input\n";
        return 1;
    }
    const std::string hash = noru::AdminPassword::hash(password);
    if (hash.empty()) {
        std::cerr << "noru_admin_hash: hashing failed\n";
        return 1;
    }
    std::cout << hash << "\n";
    return 0;
}
