#include "lib/json/lenient.h"

#include "lib/json/strict.h"

namespace tavrin::json {
namespace {

using nlohmann::json;

// The DOM parser with a depth bound and an error that keeps only the byte
// offset (the parser's own message quotes the input, which may hold tokens).
class SafeSax : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<json>;
    explicit SafeSax(json& out) : Base(out, false) {}

    bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
    bool end_object() { --depth_; return Base::end_object(); }
    bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
    bool end_array() { --depth_; return Base::end_array(); }
    template <class Exception>
    bool parse_error(std::size_t byte, const std::string& /*last_token*/, const Exception& /*ex*/) {
        failed = true;
        error_byte = byte;
        return false;
    }

    bool failed = false;
    bool too_deep = false;
    std::size_t error_byte = 0;

private:
    bool enter() {
        if (++depth_ > kMaxDepth) {
            failed = too_deep = true;
            return false;
        }
        return true;
    }
    std::size_t depth_ = 0;
};

}  // namespace

Result<json> parse_lenient(std::string_view text) {
    json out;
    SafeSax sax(out);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok && !sax.failed) return out;
    if (sax.too_deep) return Error("invalid JSON: nested too deeply");
    return Error("invalid JSON: syntax error at byte " + std::to_string(sax.error_byte));
}

}  // namespace tavrin::json
