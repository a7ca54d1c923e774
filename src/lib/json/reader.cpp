/*
 * Reads typed members out of a parsed JSON object and reports mismatches by member path, without
 * quoting the offending value. A reader holds a pointer into the document, so the document must
 * outlive it and the readers made by object(). Each nested reader extends the path prefix, and the
 * convert specialisations put the member text they are given in front of their errors.
 */
#include "lib/json/reader.h"

#include <cmath>
#include <limits>

namespace tavrin::json {

using nlohmann::json;

ObjectReader::ObjectReader(const json& value, std::string what, Integers integers)
    : ObjectReader(value, std::move(what), std::string(), integers) {}

ObjectReader::ObjectReader(const json& value, std::string what, std::string prefix, Integers integers)
    : value_(&value), what_(std::move(what)), prefix_(std::move(prefix)), integers_(integers) {}

Status ObjectReader::check() const {
    if (value_->is_object()) return {};
    return Error(what_ + ": expected object");
}

const json* ObjectReader::find(std::string_view name) const {
    if (!value_->is_object()) return nullptr;
    auto it = value_->find(name);
    // An explicit null counts as absent, so has() is false for it and object() reports it as
    // missing. The pointer refers into the document and is not a copy.
    if (it == value_->end() || it->is_null()) return nullptr;
    return &*it;
}

bool ObjectReader::has(std::string_view name) const { return find(name) != nullptr; }

std::string ObjectReader::member(std::string_view name) const {
    return "member `" + prefix_ + std::string(name) + "`";
}

Result<ObjectReader> ObjectReader::object(std::string_view name) const {
    // Without this check a value that is not an object would be reported as a missing member,
    // since find returns null for both.
    if (auto st = check(); !st) return st.error();
    const json* v = find(name);
    if (!v) return Error(member(name) + ": missing");
    if (!v->is_object()) return Error(member(name) + ": expected object");
    // The prefix grows with each level: "b" read inside "a" is reported as member `a.b`. The
    // integer setting is handed down unchanged.
    return ObjectReader(*v, member(name), prefix_ + std::string(name) + ".", integers_);
}

namespace {

// Accepts a number in any of the library's three storage forms as long as its value is whole and
// fits I; other JSON types get the same range error.
template <class I>
Result<I> to_integer(const json& v, const std::string& member) {
    using L = std::numeric_limits<I>;
    auto range_error = [&] {
        return Error(member + ": expected integer from " + std::to_string(L::min()) + " to " +
                     std::to_string(L::max()));
    };
    // Must come before the next test, because is_number_integer is also true for unsigned values,
    // and reading those as int64 would turn large ones negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(L::max())) return range_error();
        return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            // The sign is tested first, since a negative number cast to unsigned would become a
            // huge positive one.
            if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(L::max())) return range_error();
        } else {
            if (s < static_cast<std::int64_t>(L::min()) || s > static_cast<std::int64_t>(L::max())) return range_error();
        }
        return static_cast<I>(s);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 3.0 and 1e3 are accepted as 3 and 1000; 2.5 is refused.
        if (!std::isfinite(d) || std::trunc(d) != d) return range_error();
        // Both bounds are exact in a double: min is 0 or -2^k, max + 1 is 2^k.
        double lo = static_cast<double>(L::min());
        // Halving first avoids overflow: for int32 it is (2^30) * 2 = 2^31. Casting the uint64
        // maximum directly would round up to 2^64, so a test against it as an inclusive limit
        // would admit 2^64, and the cast below would be undefined.
        double hi_exclusive = static_cast<double>(L::max() / 2 + 1) * 2.0;
        if (d < lo || d >= hi_exclusive) return range_error();
        return static_cast<I>(d);
    }
    return range_error();
}

}  // namespace

template <>
Result<std::string> convert<std::string>(const json& v, const std::string& member) {
    if (!v.is_string()) return Error(member + ": expected string");
    return v.get<std::string>();
}

template <>
Result<bool> convert<bool>(const json& v, const std::string& member) {
    if (!v.is_boolean()) return Error(member + ": expected boolean");
    return v.get<bool>();
}

template <>
Result<double> convert<double>(const json& v, const std::string& member) {
    if (!v.is_number()) return Error(member + ": expected number");
    // Integers are accepted as well; beyond 2^53 they may be rounded to the nearest double.
    double d = v.get<double>();
    if (!std::isfinite(d)) return Error(member + ": expected finite number");
    return d;
}

template <>
Result<std::int32_t> convert<std::int32_t>(const json& v, const std::string& member) {
    return to_integer<std::int32_t>(v, member);
}
template <>
Result<std::uint32_t> convert<std::uint32_t>(const json& v, const std::string& member) {
    return to_integer<std::uint32_t>(v, member);
}
template <>
Result<std::int64_t> convert<std::int64_t>(const json& v, const std::string& member) {
    return to_integer<std::int64_t>(v, member);
}
template <>
Result<std::uint64_t> convert<std::uint64_t>(const json& v, const std::string& member) {
    return to_integer<std::uint64_t>(v, member);
}

template <>
Result<std::vector<std::string>> convert<std::vector<std::string>>(const json& v, const std::string& member) {
    auto error = [&] { return Error(member + ": expected list of strings"); };
    if (!v.is_array()) return error();
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        // One item of another type, null included, fails the whole list; an empty array gives an
        // empty list.
        if (!item.is_string()) return error();
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Hands out a copy of any value, so the result does not depend on the document's lifetime, and it
// never reports an error.
template <>
Result<json> convert<json>(const json& v, const std::string&) {
    return v;
}

}  // namespace tavrin::json
