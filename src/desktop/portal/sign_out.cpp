// Host names are compared in lower case, as the URL parser gives them; an IPv6 address is compared without
// its brackets, as the engine names it.
#include "desktop/portal/sign_out.h"

#include "desktop/portal/site.h"
#include "support/url.h"

#include <algorithm>

namespace desktop::portal {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return result;
}

std::string bare_host(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

} // namespace

SignOutQuestion sign_out_question(std::string_view address) {
    std::string host = host_words(address).value_or(std::string(address));
    return {"Also sign out of " + host + "?",
            "Hollowmere keeps you signed in to your portal. Signing out removes the cookies and other data " +
                host + " stored on this computer."};
}

bool holds_portal_data(std::string_view record, std::string_view address) {
    auto url = support::url::parse_url(address);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
        return false;
    std::string host = bare_host(lower(*url->host));
    std::string name = bare_host(lower(record));
    if (name.empty())
        return false;
    if (host == name)
        return true;
    // A record of a domain holds its hosts' data; an address is never a domain of another address.
    return !url->host_is_ip_address && host.size() > name.size() && host.ends_with("." + name);
}

} // namespace desktop::portal
