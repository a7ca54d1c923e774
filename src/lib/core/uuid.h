// 128-bit identifiers (device ids and the like) in their usual text forms.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace tavrin {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;  // the nil UUID
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // Accepts "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (any case), 32 hex digits,
    // "{...}" around the hyphenated form and "urn:uuid:...".
    static Result<Uuid> parse(std::string_view text);

    // A random (version 4) UUID from the system's secure generator.
    static Uuid new_v4();

    // Lowercase, hyphenated.
    std::string to_string() const;

    const Bytes& bytes() const { return bytes_; }
    bool is_nil() const { return *this == Uuid{}; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace tavrin
