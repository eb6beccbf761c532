// SPDX-License-Identifier: GPL-3.0-or-later
// A resolver that is slow or odd for a few names, for the programs that link
// this file: their getaddrinfo stands in front of the C library's, which
// answers every other name.
//   never.answers.test  swallowed: no answer for 20 s, then "try again"
//   late.answer.test    answered as localhost, 300 ms after it was asked
//   ipv6.only.test      answered with ::1 alone
//   no.address.test     a name that exists but has no address
// Whatever asks (QtNetwork or the sockets layer) meets a real blocking call.
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::strcmp(node, "never.answers.test") == 0) {
        for (int i = 0; i < 200; ++i)
            ::usleep(100 * 1000);
        return EAI_AGAIN;
    }
    if (node && std::strcmp(node, "late.answer.test") == 0) {
        ::usleep(300 * 1000);
        return next("localhost", service, hints, result);
    }
    if (node && std::strcmp(node, "ipv6.only.test") == 0)
        return next("::1", service, hints, result);
    if (node && std::strcmp(node, "no.address.test") == 0)
        return EAI_NODATA;
    return next(node, service, hints, result);
}
