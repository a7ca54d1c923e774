// Typed reading of a JSON object's members with readable errors such as
// "member `sessionId`: expected string".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace tavrin::json {

// Converts one value; `member` is the "member `x`" text for errors.
template <class T>
Result<T> convert(const nlohmann::json& value, const std::string& member);
template <> Result<std::string> convert<std::string>(const nlohmann::json&, const std::string&);
template <> Result<bool> convert<bool>(const nlohmann::json&, const std::string&);
template <> Result<double> convert<double>(const nlohmann::json&, const std::string&);
template <> Result<std::int32_t> convert<std::int32_t>(const nlohmann::json&, const std::string&);
template <> Result<std::uint32_t> convert<std::uint32_t>(const nlohmann::json&, const std::string&);
template <> Result<std::int64_t> convert<std::int64_t>(const nlohmann::json&, const std::string&);
template <> Result<std::uint64_t> convert<std::uint64_t>(const nlohmann::json&, const std::string&);
template <> Result<std::vector<std::string>> convert<std::vector<std::string>>(const nlohmann::json&, const std::string&);
template <> Result<nlohmann::json> convert<nlohmann::json>(const nlohmann::json&, const std::string&);

// How integer members may be written: as whole numbers of any JSON form
// (2.0 counts as 2), or as JSON integers only (2.0 is refused).
enum class Integers { WholeNumbers, Exact };

class ObjectReader {
public:
    // `what` names the value in the error when it is not an object.
    ObjectReader(const nlohmann::json& value, std::string what, Integers integers = Integers::WholeNumbers);

    // Error when the value is not an object; every reader below repeats it.
    Status check() const;

    // T: std::string, bool, double, std::int32_t, std::uint32_t, std::int64_t,
    // std::uint64_t, std::vector<std::string>, nlohmann::json (any value).
    // A member that is absent or null is missing.
    template <class T>
    Result<T> required(std::string_view name) const;
    template <class T>
    Result<std::optional<T>> optional(std::string_view name) const;

    Result<std::string> string(std::string_view name) const { return required<std::string>(name); }
    Result<bool> boolean(std::string_view name) const { return required<bool>(name); }
    // Finite numbers only.
    Result<double> number(std::string_view name) const { return required<double>(name); }
    // Integers in the type's range; a float is accepted only without a fraction.
    Result<std::int32_t> i32(std::string_view name) const { return required<std::int32_t>(name); }
    Result<std::uint32_t> u32(std::string_view name) const { return required<std::uint32_t>(name); }
    Result<std::int64_t> i64(std::string_view name) const { return required<std::int64_t>(name); }
    Result<std::uint64_t> u64(std::string_view name) const { return required<std::uint64_t>(name); }
    Result<std::vector<std::string>> string_list(std::string_view name) const {
        return required<std::vector<std::string>>(name);
    }
    // A nested object; its errors name members as "outer.inner".
    Result<ObjectReader> object(std::string_view name) const;

    const nlohmann::json& value() const { return *value_; }
    bool has(std::string_view name) const;

private:
    ObjectReader(const nlohmann::json& value, std::string what, std::string prefix, Integers integers);
    const nlohmann::json* find(std::string_view name) const;
    std::string member(std::string_view name) const;
    template <class T>
    Result<T> read(const nlohmann::json& v, std::string_view name) const;

    const nlohmann::json* value_;
    std::string what_;
    std::string prefix_;
    Integers integers_;
};

template <class T>
Result<T> ObjectReader::read(const nlohmann::json& v, std::string_view name) const {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (integers_ == Integers::Exact && v.is_number_float()) {
            return Error(member(name) + ": expected integer, not a number with a fraction part");
        }
    }
    return convert<T>(v, member(name));
}


template <class T>
Result<T> ObjectReader::required(std::string_view name) const {
    if (auto st = check(); !st) return st.error();
    const nlohmann::json* v = find(name);
    if (!v) return Error(member(name) + ": missing");
    return read<T>(*v, name);
}

template <class T>
Result<std::optional<T>> ObjectReader::optional(std::string_view name) const {
    if (auto st = check(); !st) return st.error();
    const nlohmann::json* v = find(name);
    if (!v) return std::optional<T>();
    auto r = read<T>(*v, name);
    if (!r) return r.error();
    return std::optional<T>(std::move(r).value());
}

}  // namespace tavrin::json
