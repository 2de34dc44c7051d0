// Rounding of reals to n decimals: the exact binary value goes to the nearest multiple of
// 10^-n, exact ties to the even last digit; the result stays a real (812.5 -> 812.0).
#pragma once

namespace zs {

double round_to(double value, int decimals);

}  // namespace zs
