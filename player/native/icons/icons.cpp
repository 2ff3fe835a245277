/*
 * Turns icon outlines, written as SVG path strings or built as rounded rectangles and circles,
 * into polylines once, then paints them into a pixel buffer at a requested place and size.
 * parse_svg_path walks a string and lets Parser flatten its curves and arcs; icon_cache keeps the
 * results for the life of the process. draw_icon maps the cached points from a 24-unit grid to
 * pixels and hands them to Painter, which fills play and pause and strokes the others with soft
 * edges. A polyline's points and corners must grow together, since drawing reads both by one
 * index.
 */
#include "player/native/icons/icons.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "player/native/ui/paint.hpp"

namespace korvel_player::native::icons {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void skip_space(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
}

// Takes `pos` by value, so looking ahead consumes nothing. A comma does not count as a separator,
// so numbers in the path data must be parted by white space, a sign or a second decimal point.
bool number_follows(std::string_view s, std::size_t pos) {
  skip_space(s, pos);
  if (pos >= s.size()) return false;
  char c = s[pos];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

using Point = std::pair<float, float>;

// The pen of one path: `current` is where the next command begins and `start` is where Z returns
// to. A control point is present only straight after a curve of its own kind, because S and T
// mirror it.
struct Parser {
  IconPolyline line;
  Point current{0, 0};
  Point start{0, 0};
  std::optional<Point> cubic_control;
  std::optional<Point> quad_control;

  void append(Point p, bool corner) {
    line.points.push_back(p);
    line.corners.push_back(corner);
  }

  // Evaluates the curve at t = 0.1 to 1. The start is left out because the command before has
  // already added it. From (0,0) to (8,0) with controls (0,8) and (8,8), step 5 weighs the four
  // points 1/8, 3/8, 3/8, 1/8 and gives (4,6).
  void cubic(Point c1, Point c2, Point end) {
    Point p0 = current;
    for (int i = 1; i <= 10; ++i) {
      float t = std::min(1.0f, static_cast<float>(i) / 10.0f);
      float u = 1 - t;
      float x = u * u * u * p0.first + 3 * u * u * t * c1.first + 3 * u * t * t * c2.first + t * t * t * end.first;
      float y = u * u * u * p0.second + 3 * u * u * t * c1.second + 3 * u * t * t * c2.second + t * t * t * end.second;
      // Only the end counts as a corner; the points within the curve are joined smoothly and need
      // no dot.
      append({x, y}, i == 10);
    }
    current = end;
    cubic_control = c2;
    quad_control.reset();
  }

  void quadratic(Point c, Point end) {
    Point p0 = current;
    for (int i = 1; i <= 8; ++i) {
      float t = std::min(1.0f, static_cast<float>(i) / 8.0f);
      float u = 1 - t;
      float x = u * u * p0.first + 2 * u * t * c.first + t * t * end.first;
      float y = u * u * p0.second + 2 * u * t * c.second + t * t * end.second;
      append({x, y}, i == 8);
    }
    current = end;
    quad_control = c;
    cubic_control.reset();
  }

  // Finds the ellipse's centre from the two end points, then walks the angle between them in 16
  // steps. A zero radius gives a straight line instead, which also avoids dividing by it below.
  void arc(float rx, float ry, float rotation, bool large, bool sweep, Point end) {
    Point p0 = current;
    if (rx == 0 || ry == 0) {
      append(end, true);
      current = end;
      return;
    }
    rx = std::abs(rx);
    ry = std::abs(ry);
    float phi = rotation * pi / 180.0f;
    float cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    float dx = (p0.first - end.first) / 2, dy = (p0.second - end.second) / 2;
    float x1 = cos_phi * dx + sin_phi * dy;
    float y1 = -sin_phi * dx + cos_phi * dy;
    // Above 1 the ellipse is too small to reach both ends, and both radii grow by the square root.
    // Radii of 1 over a distance of 4 give lambda 4, so they become 2 and just span it.
    float lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    float num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    float den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Rounding can push `num` slightly below zero, which would make the root NaN; the floor under
    // `den` prevents a division by zero when both ends coincide.
    float factor = std::sqrt(std::max(0.0f, num) / std::max(1e-12f, den));
    // Two ellipses of these radii pass through both points; the sign picks the centre that fits
    // the two flags.
    if (large == sweep) factor = -factor;
    float cxp = factor * rx * y1 / ry;
    float cyp = -factor * ry * x1 / rx;
    float cx = cos_phi * cxp - sin_phi * cyp + (p0.first + end.first) / 2;
    float cy = sin_phi * cxp + cos_phi * cyp + (p0.second + end.second) / 2;
    float start_angle = std::atan2((y1 - cyp) / ry, (x1 - cxp) / rx);
    float end_angle = std::atan2((-y1 - cyp) / ry, (-x1 - cxp) / rx);
    float delta = end_angle - start_angle;
    while (delta <= -2 * pi) delta += 2 * pi;
    while (delta > 2 * pi) delta -= 2 * pi;
    // A set sweep needs a rising angle, an unset one a falling angle. From 170° to -170° the
    // difference is -340°; with sweep it becomes 20°, the short way across 180°.
    if (sweep && delta < 0) delta += 2 * pi;
    if (!sweep && delta > 0) delta -= 2 * pi;
    if ((std::abs(delta) > pi) != large) delta += delta > 0 ? -2 * pi : 2 * pi;
    for (int i = 1; i <= 16; ++i) {
      float a = start_angle + delta * static_cast<float>(i) / 16.0f;
      float ex = rx * std::cos(a), ey = ry * std::sin(a);
      append({cos_phi * ex - sin_phi * ey + cx, sin_phi * ex + cos_phi * ey + cy}, i == 16);
    }
    // The last point was computed from an angle and may be off by rounding. Going on from the
    // exact `end` keeps that error out of the relative commands that follow.
    current = end;
  }
};

bool supported(char c) {
  switch (c) {
    case 'M': case 'L': case 'H': case 'V': case 'C': case 'S': case 'Q': case 'T': case 'A': case 'Z':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reads a sign, digits and at most one point, so "1.1.9" yields 1.1 and then .9, and "3.008-1.728"
// splits at the minus. Exponents are not read, and arc flags must be written apart, as "01" would
// be one number. Text that is no number gives 0.
float read_number(std::string_view s, std::size_t& pos) {
  skip_space(s, pos);
  std::size_t begin = pos;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  bool point = false;
  while (pos < s.size()) {
    char c = s[pos];
    if (c >= '0' && c <= '9') {
      ++pos;
    } else if (c == '.' && !point) {
      point = true;
      ++pos;
    } else {
      break;
    }
  }
  std::string text(s.substr(begin, pos - begin));
  // std::from_chars does not accept a leading plus.
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Flattens one path string into one polyline. A second M does not begin a new line but would be
// joined to the earlier points by a stroke, so an icon with separate strokes needs one string for
// each.
IconPolyline parse_svg_path(std::string_view s) {
  Parser p;
  std::size_t pos = 0;
  auto num = [&] { return read_number(s, pos); };
  while (true) {
    skip_space(s, pos);
    if (pos >= s.size()) break;
    char letter = s[pos];
    char upper = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
    // An unsupported command is skipped together with its numbers, up to the next letter.
    if (!is_letter(letter) || !supported(upper)) {
      ++pos;
      while (pos < s.size() && !is_letter(s[pos])) ++pos;
      continue;
    }
    ++pos;
    const bool rel = letter != upper;
    // Reads the current point at the time of the call. Curve cases therefore convert their points
    // before drawing, since drawing moves the current point to the curve's end.
    auto at = [&](float x, float y) { return rel ? Point{p.current.first + x, p.current.second + y} : Point{x, y}; };
    bool first = true;
    // Z runs exactly once and M at least once; the other commands repeat for as long as numbers
    // follow, so "L1 2 3 4" draws two lines and a bare L draws nothing.
    while (upper == 'Z' ? first : (first && upper == 'M') || number_follows(s, pos)) {
      switch (upper) {
        case 'M': {
          float x = num(), y = num();
          Point pt = at(x, y);
          p.append(pt, true);
          p.current = pt;
          if (first) p.start = pt;
          p.cubic_control.reset();
          p.quad_control.reset();
          break;
        }
        case 'L': {
          float x = num(), y = num();
          Point pt = at(x, y);
          p.append(pt, true);
          p.current = pt;
          p.cubic_control.reset();
          p.quad_control.reset();
          break;
        }
        case 'H': {
          float x = num();
          Point pt{rel ? p.current.first + x : x, p.current.second};
          p.append(pt, true);
          p.current = pt;
          p.cubic_control.reset();
          p.quad_control.reset();
          break;
        }
        case 'V': {
          float y = num();
          Point pt{p.current.first, rel ? p.current.second + y : y};
          p.append(pt, true);
          p.current = pt;
          p.cubic_control.reset();
          p.quad_control.reset();
          break;
        }
        case 'C': {
          // Separate declarators are evaluated from left to right, which keeps the numbers in path
          // order; calls to num() placed directly as function arguments would have no fixed order.
          float x1 = num(), y1 = num(), x2 = num(), y2 = num(), x = num(), y = num();
          Point c1 = at(x1, y1), c2 = at(x2, y2), end = at(x, y);
          p.cubic(c1, c2, end);
          break;
        }
        case 'S': {
          float x2 = num(), y2 = num(), x = num(), y = num();
          // Mirrors the last control point about the current point so that the curves join
          // smoothly: with the pen at (10,10) and a control at (8,4), the new one is (12,16).
          // Without a preceding cubic the pen's own position is used.
          Point c1 = p.cubic_control ? Point{2 * p.current.first - p.cubic_control->first,
                                             2 * p.current.second - p.cubic_control->second}
                                     : p.current;
          Point c2 = at(x2, y2), end = at(x, y);
          p.cubic(c1, c2, end);
          break;
        }
        case 'Q': {
          float x1 = num(), y1 = num(), x = num(), y = num();
          Point c = at(x1, y1), end = at(x, y);
          p.quadratic(c, end);
          break;
        }
        case 'T': {
          float x = num(), y = num();
          Point c = p.quad_control ? Point{2 * p.current.first - p.quad_control->first,
                                           2 * p.current.second - p.quad_control->second}
                                   : p.current;
          p.quadratic(c, at(x, y));
          break;
        }
        case 'A': {
          float rx = num(), ry = num(), rotation = num(), large = num(), sweep = num(), x = num(), y = num();
          p.arc(rx, ry, rotation, large != 0, sweep != 0, at(x, y));
          p.cubic_control.reset();
          p.quad_control.reset();
          break;
        }
        case 'Z':
          // `closed` belongs to the whole polyline, and the start is added as a point too, so a
          // closed path ends where it began.
          p.line.closed = true;
          p.append(p.start, true);
          p.current = p.start;
          p.cubic_control.reset();
          p.quad_control.reset();
          break;
      }
      first = false;
      // M's further pairs are line-tos.
      if (upper == 'M') upper = 'L';
    }
  }
  // A member is not moved implicitly on return; without std::move the vectors would be copied.
  return std::move(p.line);
}

// Adds six points after `start`, which the caller must have added itself. With y pointing down, a
// rising angle runs clockwise on screen.
void flatten_arc(IconPolyline& line, float cx, float cy, float r, float start, float end) {
  for (int k = 1; k <= 6; ++k) {
    float a = start + (end - start) * static_cast<float>(k) / 6.0f;
    line.points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    line.corners.push_back(false);
  }
}

IconPolyline rect_outline(float x, float y, float w, float h, float rx) {
  IconPolyline line;
  line.closed = true;
  // Keeps the corner arcs from overlapping: a radius of 4 on a width of 5 becomes 2.5, and a
  // negative one becomes 0.
  float r = std::max(0.0f, std::min({rx, w / 2, h / 2}));
  auto add = [&](float px, float py) {
    line.points.push_back({px, py});
    line.corners.push_back(true);
  };
  // Goes clockwise from the left end of the top edge. Each `add` before an arc supplies that arc's
  // first point, and the last arc comes back to the first point.
  add(x + r, y);
  add(x + w - r, y);
  flatten_arc(line, x + w - r, y + r, r, 3 * pi / 2, 2 * pi);
  add(x + w, y + h - r);
  flatten_arc(line, x + w - r, y + h - r, r, 0, pi / 2);
  add(x + r, y + h);
  flatten_arc(line, x + r, y + h - r, r, pi / 2, pi);
  add(x, y + r);
  flatten_arc(line, x + r, y + r, r, pi, 3 * pi / 2);
  return line;
}

// Four quarters of six steps make 24 chords of 15° each, the last ending at the first point again.
IconPolyline circle_outline(float cx, float cy, float r) {
  IconPolyline line;
  line.closed = true;
  line.points.push_back({cx + r, cy});
  line.corners.push_back(false);
  flatten_arc(line, cx, cy, r, 0, pi / 2);
  flatten_arc(line, cx, cy, r, pi / 2, pi);
  flatten_arc(line, cx, cy, r, pi, 3 * pi / 2);
  flatten_arc(line, cx, cy, r, 3 * pi / 2, 2 * pi);
  return line;
}

// Built at the first call, with concurrent callers waiting for it, and only read afterwards.
// Coordinates are on the 24-unit grid that draw_icon divides by, and an icon's polylines are
// painted in the order listed.
const std::array<std::vector<IconPolyline>, icon_count>& icon_cache() {
  static const auto cache = [] {
    std::array<std::vector<IconPolyline>, icon_count> icons;
    auto paths = [](std::initializer_list<const char*> list) {
      std::vector<IconPolyline> out;
      for (const char* d : list) out.push_back(parse_svg_path(d));
      return out;
    };
    icons[play] = paths({"M5 5a2 2 0 0 1 3.008-1.728l11.997 6.998a2 2 0 0 1 .003 3.458l-12 7A2 2 0 0 1 5 19z"});
    // play and pause are filled as polygons, so each of their outlines has to enclose an area.
    icons[pause] = {rect_outline(14, 3, 5, 18, 1), rect_outline(5, 3, 5, 18, 1)};
    icons[skip_back] = paths({"M17.971 4.285A2 2 0 0 1 21 6v12a2 2 0 0 1-3.029 1.715l-9.997-5.998a2 2 0 0 1-.003-3.432z",
                              "M3 20V4"});
    icons[skip_forward] = paths({"M21 4v16",
                                 "M6.029 4.285A2 2 0 0 0 3 6v12a2 2 0 0 0 3.029 1.715l9.997-5.998a2 2 0 0 0 .003-3.432z"});
    icons[volume_on] = paths({"M11 4.702a.705.705 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 1v6a1 1 "
                              "0 0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.705.705 0 0 0 11 19.298z",
                              "M16 9a5 5 0 0 1 0 6", "M19.364 18.364a9 9 0 0 0 0-12.728"});
    icons[volume_off] = paths({"M11 4.702a.7.7 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 1v6a1 1 0 "
                               "0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.7.7 0 0 0 11 19.298z",
                               "m16.5 14.5 5-5", "m16.5 9.5 5 5"});
    icons[maximize] = paths({"M15 3h6v6", "m21 3-7 7", "m3 21 7-7", "M9 21H3v-6"});
    icons[minimize] = paths({"M8 3v3a2 2 0 0 1-2 2H3", "M21 8h-3a2 2 0 0 1-2-2V3", "M3 16h3a2 2 0 0 1 2 2v3",
                             "M16 21v-3a2 2 0 0 1 2-2h3"});
    icons[picture_in_picture] = paths({"M21 9V6a2 2 0 0 0-2-2H4a2 2 0 0 0-2 2v10c0 1.1.9 2 2 2h4"});
    icons[picture_in_picture].push_back(rect_outline(12, 13, 10, 7, 2));
    icons[settings] = paths(
        {"M9.671 4.136a2.34 2.34 0 0 1 4.659 0 2.34 2.34 0 0 0 3.319 1.915 2.34 2.34 0 0 1 2.33 4.033 2.34 2.34 0 0 0 0 "
         "3.831 2.34 2.34 0 0 1-2.33 4.033 2.34 2.34 0 0 0-3.319 1.915 2.34 2.34 0 0 1-4.659 0 2.34 2.34 0 0 0-3.32-1.915 "
         "2.34 2.34 0 0 1-2.33-4.033 2.34 2.34 0 0 0 0-3.831A2.34 2.34 0 0 1 6.35 6.051a2.34 2.34 0 0 0 3.319-1.915"});
    icons[settings].push_back(circle_outline(12, 12, 3));
    icons[close] = paths({"M18 6 6 18", "m6 6 12 12"});
    icons[check] = paths({"M20 6 9 17l-5-5"});
    return icons;
  }();
  return cache;
}

namespace {

struct Painter {
  std::uint8_t* image;
  std::size_t length;
  std::uint32_t width, height;
  std::array<std::uint8_t, 4> colour;

  void paint(long col, long row, float coverage) {
    // Scales the colour's own alpha by the coverage: half coverage rounds to 128, and with an
    // alpha of 200 this gives 128 * 200 / 255 = 100.
    std::uint32_t a = static_cast<std::uint32_t>(std::lround(coverage * 255.0f)) * colour[3] / 255;
    ui::detail::paint_pixel(image, length, width, static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row),
                            colour[0], colour[1], colour[2], a);
  }

  bool clip(float lo_x, float hi_x, float lo_y, float hi_y, long& c0, long& c1, long& r0, long& r1) const {
    // Converting a NaN or infinite float to long is undefined, so such bounds are refused before
    // the casts. The remaining box is cut to the image, and false means that nothing of it is
    // left.
    if (!std::isfinite(lo_x) || !std::isfinite(hi_x) || !std::isfinite(lo_y) || !std::isfinite(hi_y)) return false;
    c0 = std::max(0L, static_cast<long>(std::floor(lo_x)));
    c1 = std::min(static_cast<long>(width) - 1, static_cast<long>(std::ceil(hi_x)));
    r0 = std::max(0L, static_cast<long>(std::floor(lo_y)));
    r1 = std::min(static_cast<long>(height) - 1, static_cast<long>(std::ceil(hi_y)));
    return c0 <= c1 && r0 <= r1;
  }

  // Paints a line with round ends, `f` being half its width, by measuring how far each pixel
  // centre lies from the segment.
  void capsule(Point a, Point b, float f) {
    long c0, c1, r0, r1;
    if (!std::isfinite(f)) return;
    if (!clip(std::min(a.first, b.first) - f - 0.5f, std::max(a.first, b.first) + f + 0.5f,
              std::min(a.second, b.second) - f - 0.5f, std::max(a.second, b.second) + f + 0.5f, c0, c1, r0, r1))
      return;
    float vx = b.first - a.first, vy = b.second - a.second;
    float len2 = vx * vx + vy * vy;
    for (long row = r0; row <= r1; ++row)
      for (long col = c0; col <= c1; ++col) {
        float px = static_cast<float>(col) + 0.5f, py = static_cast<float>(row) + 0.5f;
        // The nearest place along the segment, held between its ends. A segment of no length uses
        // its start, which is how `dot` gets a disc from the same code.
        float t = len2 > 0 ? std::clamp(((px - a.first) * vx + (py - a.second) * vy) / len2, 0.0f, 1.0f) : 0.0f;
        float d = std::hypot(px - (a.first + t * vx), py - (a.second + t * vy));
        // Coverage falls from 1 to 0 across the one pixel centred on the edge: with f = 1, a
        // distance of 1.2 gives 0.3.
        float coverage = std::clamp(f + 0.5f - d, 0.0f, 1.0f);
        if (coverage > 0) paint(col, row, coverage);
      }
  }

  void dot(Point c, float f) { capsule(c, c, f); }

  // Tests each pixel centre against each edge, so the cost is the box's area times the number of
  // points. The polygon is closed implicitly, as the first edge joins the last point to the first.
  void fill(const std::vector<Point>& poly) {
    if (poly.size() < 3) return;
    float lo_x = poly[0].first, hi_x = lo_x, lo_y = poly[0].second, hi_y = lo_y;
    for (auto [x, y] : poly) {
      lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x), lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
    }
    long c0, c1, r0, r1;
    if (!clip(lo_x - 1, hi_x + 1, lo_y - 1, hi_y + 1, c0, c1, r0, r1)) return;
    const std::size_t n = poly.size();
    for (long row = r0; row <= r1; ++row)
      for (long col = c0; col <= c1; ++col) {
        float px = static_cast<float>(col) + 0.5f, py = static_cast<float>(row) + 0.5f;
        bool inside = false;
        float nearest = 1e30f;
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
          auto [xi, yi] = poly[i];
          auto [xj, yj] = poly[j];
          // Each edge crossed to the right of the pixel flips `inside`. The first test is true
          // only when the edge's ends differ in y, so the division never meets a zero.
          if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
          float vx = xj - xi, vy = yj - yi, len2 = vx * vx + vy * vy;
          float t = len2 > 0 ? std::clamp(((px - xi) * vx + (py - yi) * vy) / len2, 0.0f, 1.0f) : 0.0f;
          nearest = std::min(nearest, std::hypot(px - (xi + t * vx), py - (yi + t * vy)));
        }
        if (!inside) continue;
        // The edge is softened inwards only: a pixel centre 0.4 inside the nearest edge gets 0.4,
        // and one a full pixel inside is solid.
        float coverage = std::clamp(nearest, 0.0f, 1.0f);
        if (coverage > 0) paint(col, row, coverage);
      }
  }
};

}  // namespace

void draw_icon(std::uint8_t* image, std::size_t length, std::uint32_t width, std::uint32_t height, std::uint8_t id,
               std::int32_t cx, std::int32_t cy, std::int32_t size, float scale, std::array<std::uint8_t, 4> colour) {
  if (id >= icon_count || colour[3] == 0) return;
  // Pixels per icon unit. With size 24, scale 2 and cx = 100, f is 2 and ox is 176, so the grid's
  // centre at 12 lands on pixel 200, which is cx times the scale.
  const float f = static_cast<float>(size) / 24.0f * scale;
  const float ox = static_cast<float>(cx) * scale - 12 * f;
  const float oy = static_cast<float>(cy) * scale - 12 * f;
  Painter painter{image, length, width, height, colour};
  for (const IconPolyline& line : icon_cache()[id]) {
    std::vector<Point> pts;
    pts.reserve(line.points.size());
    for (auto [u, v] : line.points) pts.push_back({ox + u * f, oy + v * f});
    if (pts.empty()) continue;
    if (id == play || id == pause) {
      painter.fill(pts);
      continue;
    }
    // `f` doubles as half the stroke's width, so strokes are two icon units wide at any size.
    painter.dot(pts.front(), f);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      painter.capsule(pts[i], pts[i + 1], f);
      // The flag belongs to the point just reached; the first point has its dot already.
      if (line.corners[i + 1]) painter.dot(pts[i + 1], f);
    }
    if (line.closed) {
      painter.capsule(pts.back(), pts.front(), f);
      painter.dot(pts.front(), f);
    } else {
      painter.dot(pts.back(), f);
    }
  }
}

}  // namespace korvel_player::native::icons
