/*
 * Produces the tokens with which the running user signs in to SQL Server through Kerberos, using
 * GSSAPI. A service principal names the server, and a context built on that name is stepped once
 * per round: the first step imports the name and acquires the user's credential, and later steps
 * feed in the server's answers. The GSSAPI handles live in one state object between the steps and
 * are released with it. A failed step returns an error whose text carries GSSAPI's own messages.
 */
#include "data/sqlserver/tds/kerberos.hpp"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

namespace orvella::data::sqlserver::tds::kerberos {
namespace {

// The texts GSSAPI gives for one status code (major or minor).
std::string status_text(OM_uint32 code, int type, gss_OID mech) {
    std::string out;
    OM_uint32 context = 0;
    // One status code can carry several messages. GSSAPI keeps its position in `context` and sets
    // it back to zero with the last one, so the loop must run at least once. If a lookup fails,
    // the texts gathered so far are returned.
    do {
        OM_uint32 minor = 0;
        gss_buffer_desc text{0, nullptr};
        if (gss_display_status(&minor, code, type, mech, &context, &text) != GSS_S_COMPLETE) break;
        if (!out.empty()) out += "; ";
        out.append(static_cast<const char*>(text.value), text.length);
        gss_release_buffer(&minor, &text);
    } while (context != 0);
    return out;
}

}  // namespace

// The port is part of the name, so host "." with port 1433 gives "MSSQLSvc/localhost:1433".
std::string service_principal(std::string_view host, std::uint16_t port) {
    std::string name = "MSSQLSvc/";
    name += host == "." ? std::string_view("localhost") : host;
    name += ':';
    name += std::to_string(port);
    return name;
}

// Owns the three GSSAPI handles. Each starts at its "none" value, and the destructor releases just
// those that were set, so a context dropped after a failed or unfinished step is released in the
// same way as a complete one.
struct Context::State {
    std::string principal;
    gss_name_t target = GSS_C_NO_NAME;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    ~State() {
        OM_uint32 minor = 0;
        if (credential != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credential);
        if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
        if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
    }
};

Context::Context(std::string principal) : state_(std::make_unique<State>()) {
    state_->principal = std::move(principal);
}
Context::~Context() = default;

base::Outcome<Context::Step, Error> Context::step(std::span<const std::uint8_t> server_token) {
    OM_uint32 minor = 0;
    Error e;
    e.kind = Error::Kind::Other;
    // An unset target marks the first step; later steps reuse the name and the credential already
    // held in the state.
    if (state_->target == GSS_C_NO_NAME) {
        gss_buffer_desc name{state_->principal.size(), state_->principal.data()};
        const OM_uint32 major =
            gss_import_name(&minor, &name, GSS_KRB5_NT_PRINCIPAL_NAME, &state_->target);
        if (GSS_ERROR(major)) {
            e.text = "the Kerberos service name " + state_->principal +
                     " is not usable: " + status_text(minor, GSS_C_MECH_CODE, GSS_C_NO_OID);
            return e;
        }
        // The running user's ticket, looked for first so that its absence is
        // told as such rather than as a failed exchange.
        const OM_uint32 cred_major =
            gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                             GSS_C_INITIATE, &state_->credential, nullptr, nullptr);
        if (GSS_ERROR(cred_major)) {
            e.text =
                "no Kerberos ticket for " + state_->principal +
                " (sign in with kinit first): " + status_text(minor, GSS_C_MECH_CODE, GSS_C_NO_OID);
            return e;
        }
    }
    // The const_cast is there because gss_buffer_desc has no const form; GSSAPI only reads an
    // input token.
    gss_buffer_desc input{server_token.size(), const_cast<std::uint8_t*>(server_token.data())};
    gss_buffer_desc output{0, nullptr};
    OM_uint32 flags = 0;
    const OM_uint32 major = gss_init_sec_context(
        &minor, state_->credential, &state_->context, state_->target, GSS_C_NO_OID,
        GSS_C_MUTUAL_FLAG | GSS_C_SEQUENCE_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
        server_token.empty() ? GSS_C_NO_BUFFER : &input, nullptr, &output, &flags, nullptr);
    if (GSS_ERROR(major)) {
        if (output.value != nullptr) gss_release_buffer(&minor, &output);
        const std::string detail = status_text(minor, GSS_C_MECH_CODE, GSS_C_NO_OID);
        // GSS_ROUTINE_ERROR masks out the calling-error and supplementary bits of the major
        // status, so that the comparison with a single code is exact.
        const bool no_ticket = GSS_ROUTINE_ERROR(major) == GSS_S_NO_CRED ||
                               GSS_ROUTINE_ERROR(major) == GSS_S_CREDENTIALS_EXPIRED;
        e.text = no_ticket ? "no Kerberos ticket for " + state_->principal +
                                 " (sign in with kinit first): " + detail
                           : "the Kerberos sign-in for " + state_->principal +
                                 " failed: " + status_text(major, GSS_C_GSS_CODE, GSS_C_NO_OID) +
                                 (detail.empty() ? "" : "; " + detail);
        return e;
    }
    Step s;
    if (output.length > 0)
        s.token.assign(static_cast<const std::uint8_t*>(output.value),
                       static_cast<const std::uint8_t*>(output.value) + output.length);
    gss_release_buffer(&minor, &output);
    // The flag stays set while GSSAPI expects another token from the peer. A step can therefore be
    // complete and still hold a token to send.
    s.complete = (major & GSS_S_CONTINUE_NEEDED) == 0;
    return s;
}

}  // namespace orvella::data::sqlserver::tds::kerberos
