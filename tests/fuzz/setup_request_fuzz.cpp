// The wizard's request as hostile JSON, and every field rule over hostile text: no crash, and whatever a
// rule accepts can be written as one KEY=value line.
#include "fuzz_check.h"
#include "setup/setup_request.h"
#include "support/json.h"

namespace {

void require_line_safe(const support::Result<std::string>& value) {
    if (!value)
        return;
    fuzz::require(value->find_first_of(std::string_view("\0\n\r=", 4)) == std::string::npos,
                  "an accepted value fits on one KEY=value line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    if (auto document = support::parse_json(text)) {
        (void)setup::read_setup_request(*document);
        (void)setup::read_setup_request(support::Json{{"request", *document}});
    }
    require_line_safe(setup::safe_env_value(text, setup::labels::admin_user));
    require_line_safe(setup::safe_host_value(text, setup::labels::server_host));
    require_line_safe(setup::domain_value(text));
    require_line_safe(setup::certificate_mode(text));
    require_line_safe(setup::dns_provider_value(text));
    require_line_safe(setup::wireguard_endpoint(text));
    require_line_safe(setup::admin_password_value(text));
    (void)setup::wireguard_port(text);
    (void)setup::check_dns_credentials(text);
    return 0;
}
