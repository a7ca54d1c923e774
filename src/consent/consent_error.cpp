/*
 * Builds the readable text of a consent error from its kind and detail; only the invalid state has
 * its detail escaped.
 */
#include "consent/consent_error.h"

#include "lib/log/format.h"

namespace tavrin::consent {

std::string ConsentError::readable() const {
    switch (kind_) {
        case Kind::InvalidState: {
            std::string out = "unexpected state: ";
            log::append_debug_string(out, detail_);
            return out;
        }
        case Kind::NotFound: return "request not found or already resolved: " + detail_;
        case Kind::Backend: return "backend POST failed: " + detail_;
        case Kind::Emit: return "emit failed: " + detail_;
    }
    // Reached only if kind_ holds none of the listed values.
    return detail_;
}

}  // namespace tavrin::consent
