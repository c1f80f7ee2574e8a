#ifndef PANEKEEP_PIXEL_SCALE_H_
#define PANEKEEP_PIXEL_SCALE_H_

// Logical pixels (what channel "window" speaks) against physical pixels (what the system
// speaks): physical = logical x dpi / 96, truncated toward zero. No system header here.

#include <cstdint>
#include <optional>

namespace window {

double ScaleForDpi(uint32_t dpi);

// Truncates toward zero. A value that is not a number becomes 0, one beyond the 32-bit range the
// nearest end of it, so a wild request cannot reach the system as an undefined conversion.
int32_t TruncateToInt32(double value);

inline int32_t ToPhysical(double logical, double scale) { return TruncateToInt32(logical * scale); }
inline double ToLogical(int32_t physical, double scale) { return physical / scale; }

// SetWindowPos flags the bounds change uses.
inline constexpr uint32_t kPosNoSize = 0x1;
inline constexpr uint32_t kPosNoMove = 0x2;
inline constexpr uint32_t kPosNoZOrder = 0x4;
inline constexpr uint32_t kPosNoActivate = 0x10;

struct BoundsChange {
  int32_t x = 0;
  int32_t y = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  uint32_t flags = 0;
};

// A position needs both x and y, a size both width and height; a half is ignored.
BoundsChange PlanBounds(std::optional<double> x, std::optional<double> y,
                        std::optional<double> width, std::optional<double> height, double scale);

}  // namespace window

#endif  // PANEKEEP_PIXEL_SCALE_H_
