// Standard base64 (the alphabet A-Z a-z 0-9 + /), with "=" fill up to a multiple of four
// characters and no line breaks: the form in which the panel receives its QR picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zs {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace zs
