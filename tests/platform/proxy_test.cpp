// Which proxy the user's setting gives for an address (the choice the Windows downloads make).
#include "platform/proxy.h"

#include <gtest/gtest.h>

namespace pf = noru::platform;

namespace {

TEST(UserProxy, SchemeEntriesBypassListAndLoopback) {
    const pf::UserProxyConfig one{"10.0.0.1:3128", "<local>;*.school.vn"};
    const pf::UserProxyConfig split{"http=10.0.0.1:3128;https=10.0.0.2:3129", ""};
    const pf::UserProxyConfig http_only{"http=10.0.0.1:3128", ""};
    const pf::UserProxyConfig filter{"127.0.0.1:18081", "<local>"};
    struct Case {
        const pf::UserProxyConfig* cfg;
        const char* url;
        const char* proxy;
    };
    const Case cases[] = {
        {&one, "http://example.com/a.png", "10.0.0.1:3128"},
        {&one, "https://Example.COM:8443/x", "10.0.0.1:3128"},
        {&one, "http://intranet/a.png", ""},           // <local>: no dot
        {&one, "http://exam.SCHOOL.vn/doc.json", ""},  // wildcard entry, any case
        {&one, "http://user@school.vn.example.com/", "10.0.0.1:3128"},
        {&one, "http://127.0.0.2:8000/exam", ""},  // loopback goes direct
        {&one, "http://localhost/", ""},
        {&split, "http://example.com/", "10.0.0.1:3128"},
        {&split, "https://example.com/", "10.0.0.2:3129"},
        {&http_only, "https://example.com/", "10.0.0.1:3128"},
        // The agent's own filter carries every outside host.
        {&filter, "https://images.example.org/p.jpg", "127.0.0.1:18081"},
        {&filter, "http://[::1]:8080/", ""},
        {&one, "not a url", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.proxy, pf::proxy_for_url(*c.cfg, c.url)) << c.url;
}

}  // namespace
